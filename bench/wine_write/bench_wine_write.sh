#!/usr/bin/env bash
# brandwick-cli.exe under wine: a 32 KiB write in 64-byte chunks to the simulated instrument on a
# pseudo-terminal mapped as a wine COM port, against the protocol's floor of the same run (one
# 30 ms pause before every request). Prints the figures of three runs.
#   bench/wine_write/bench_wine_write.sh WIN_BUILD LINUX_BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")/../../tools" && pwd)
if [ -z "${BRANDWICK_WINE_READY:-}" ]; then
    BRANDWICK_WINE_READY=1 exec "$here/wine-env.sh" "$1" "$0" "$@"
fi
# shellcheck source=tools/wine-sim.sh
. "$here/wine-sim.sh"
wine_sim_setup "$1" "$2" 22
head -c 32768 /dev/urandom >"$WORK/fw.bin"
image=$(windows_path "$WORK/fw.bin")
trace=$(windows_path "$WORK/trace.txt")
sim_start --start=boot --page-size=64
echo "brandwick-cli.exe write under wine, 32768 bytes, 64-byte chunks, simulated instrument"
printf '%-4s %8s %10s %10s %7s %10s %10s %10s %7s\n' run chunks write_s floor_s ratio \
    requests command_s floor_s ratio
worst=0
for run in 1 2 3; do
    t0=$(date +%s.%N)
    cli write "$image" --port COM22 --json --trace "$trace"
    t1=$(date +%s.%N)
    [ "$CLI_RC" -eq 0 ] || { echo "write failed ($CLI_RC): $CLI_ERR" >&2; exit 1; }
    result=$(grep '"type":"result"' "$WORK/cli.out")
    chunks=$(sed -n 's/.*"chunks":\([0-9]*\).*/\1/p' <<<"$result")
    write_s=$(sed -n 's/.*"write_seconds":\([0-9.]*\).*/\1/p' <<<"$result")
    requests=$(awk 'substr($0, 9, 1) == ">"' "$WORK/trace.txt" | wc -l)
    line=$(awk -v c="$chunks" -v w="$write_s" -v r="$requests" -v t0="$t0" -v t1="$t1" 'BEGIN {
        wf = c * 0.030; cf = r * 0.030; wall = t1 - t0
        printf "%8d %10.3f %10.3f %7.3f %10d %10.3f %10.3f %7.3f", c, w, wf, w / wf, r, wall, cf, wall / cf
    }')
    printf '%-4s %s\n' "$run" "$line"
    worst=$(awk -v a="$worst" -v b="$(awk "{ print \$4 }" <<<"$line")" 'BEGIN { print (b > a) ? b : a }')
done
echo "worst write ratio $worst (goal <= 1.05)"
