#!/usr/bin/env bash
# Starts the loader from a build folder ($1). Without a real instrument attached (no ttyUSB or
# ttyACM device) the simulated instrument is started first and stopped when the loader ends,
# unless one already runs on its port (COM200 in the port folder points at a live terminal).
# The settings file lives in ${XDG_CONFIG_HOME:-~/.config}/brandwick/, so a new build keeps it.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
loader="$build/src/app/brandwick"
sim="$build/tools/instrument-sim/instrument-sim"
[ -x "$loader" ] || { echo "run-loader: $loader is not built" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run-loader: no display; run it from a desktop session (or: xvfb-run make run)" >&2
    exit 1
fi

config="${XDG_CONFIG_HOME:-$HOME/.config}"
sim_link="$config/brandwick/ports/COM200"

sim_pid=
sim_out=
stop_sim() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    if [ -n "$sim_out" ]; then rm -f "$sim_out"; fi
}
trap stop_sim EXIT

# A simulated instrument's terminal goes when the simulator ends; a link to a live one is in use.
live_sim() {
    local target
    target=$(readlink -f "$sim_link" 2>/dev/null) || return 1
    [[ "$target" == /dev/pts/* ]] && [ -c "$target" ]
}

shopt -s nullglob
real=(/dev/ttyUSB* /dev/ttyACM*)
shopt -u nullglob
if [ ${#real[@]} -ne 0 ]; then
    :
elif live_sim; then
    echo "Simulated instrument already on COM200 $(readlink "$sim_link")"
else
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
"$loader" || status=$?
exit $status
