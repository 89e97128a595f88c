#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and runs each for N seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANDWICK_BENCH=OFF -DBRANDWICK_FUZZ=ON \
      -DBRANDWICK_SANITIZE=address,undefined >/dev/null
targets=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
cmake --build build-fuzz -j"$(nproc)" --target $targets
for t in $targets; do
    corpus=build-fuzz/corpus/$t; mkdir -p "$corpus"
    [ -d "fuzz/seeds/$t" ] && cp -n fuzz/seeds/$t/* "$corpus"/ 2>/dev/null || true
    echo "== $t, ${secs}s"
    build-fuzz/fuzz/$t -max_total_time="$secs" -print_final_stats=1 "$corpus" 2>&1 \
        | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' || true
done
