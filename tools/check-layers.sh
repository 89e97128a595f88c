#!/usr/bin/env bash
# Fails when a library under src/ includes a header of a library it must not depend on.
# The allowed edges are the dependency graph the README draws.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
    [text]=""
    [history]="text files"
    [serial]="text"
    [link]="serial text"
    [files]="text"
    [image]="text files"
    [settings]="text files"
    [exchange]="link image text"
    [ports]="serial text"
    [runtime]="exchange link serial image text"
    [app]="runtime exchange ports settings serial link image files history text brandwick"
)
status=0
for dir in src/*/; do
    lib=$(basename "$dir")
    if [ -z "${allowed[$lib]+set}" ]; then
        echo "check-layers: src/$lib is not in the dependency graph" >&2
        status=1
        continue
    fi
    while IFS=: read -r file _ header; do
        used=${header%%/*}
        [ "$used" = "$lib" ] && continue
        case " ${allowed[$lib]} " in *" $used "*) continue ;; esac
        echo "check-layers: $file includes $header: $lib must not depend on $used" >&2
        status=1
    done < <(grep -rnoE '#include "[a-z_]+/[^"]+' "$dir" | sed -E 's/#include "//')
done
[ $status -eq 0 ] && echo "check-layers: every include follows the dependency graph"
exit $status
