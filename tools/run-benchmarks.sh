#!/usr/bin/env bash
# Runs every benchmark built under bench/ and prints its figures, each with the machine's load
# average at its start: the timing figures move with what else runs.
set -euo pipefail
build=${1:-build}
found=0
for exe in $(find "$build/bench" -maxdepth 2 -type f -name 'bench_*' -perm -u+x | sort); do
    found=1
    echo "== $(basename "$exe")   (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$exe"
done
[ $found -eq 1 ] || echo "no benchmarks built"
