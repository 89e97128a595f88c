#!/usr/bin/env bash
# Runs every benchmark built under bench/ and prints its figures.
set -euo pipefail
build=${1:-build}
found=0
for exe in $(find "$build/bench" -maxdepth 2 -type f -name 'bench_*' -perm -u+x | sort); do
    found=1
    echo "== $(basename "$exe")"
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$exe"
done
[ $found -eq 1 ] || echo "no benchmarks built"
