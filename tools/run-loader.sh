#!/usr/bin/env bash
# Starts the loader from a build folder ($1). Without a real instrument attached (no ttyUSB or
# ttyACM device) the simulated instrument is started first and stopped when the loader ends.
# The loader runs from $BUILD/run/, so its settings file is kept there.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
loader="$build/src/app/brandwick"
sim="$build/tools/instrument-sim/instrument-sim"
[ -x "$loader" ] || { echo "run-loader: $loader is not built" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run-loader: no display; run it from a desktop session (or: xvfb-run make run)" >&2
    exit 1
fi

rundir="$build/run"
mkdir -p "$rundir"
cp -f "$loader" "$rundir/brandwick"

sim_pid=
sim_out=
stop_sim() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    [ -n "$sim_out" ] && rm -f "$sim_out"
}
trap stop_sim EXIT

shopt -s nullglob
real=(/dev/ttyUSB* /dev/ttyACM*)
shopt -u nullglob
if [ ${#real[@]} -eq 0 ]; then
    [ -x "$sim" ] || { echo "run-loader: no instrument attached and $sim is not built" >&2; exit 1; }
    sim_out=$(mktemp)
    "$sim" >"$sim_out" &
    sim_pid=$!
    # The simulator prints "COM<n> <device>" once its port is registered.
    for _ in $(seq 1 100); do
        [ -s "$sim_out" ] && break
        kill -0 "$sim_pid" 2>/dev/null || { echo "run-loader: the simulated instrument ended" >&2; exit 1; }
        sleep 0.05
    done
    [ -s "$sim_out" ] || { echo "run-loader: the simulated instrument did not start" >&2; exit 1; }
    echo "Simulated instrument on $(head -n1 "$sim_out")"
fi

status=0
"$rundir/brandwick" || status=$?
exit $status
