#!/usr/bin/env bash
# Runs the Windows serial tests under wine against the simulated instrument: the instrument (a
# Linux program from the Linux build) on a pseudo-terminal, that terminal mapped as a wine COM
# port (HKLM\Software\Wine\Ports, read when the wineserver starts).
#   tools/wine-serial-test.sh WIN_BUILD LINUX_BUILD [COM]
set -euo pipefail
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
com=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# Its own port folder, so that the instrument's COM entry on Linux touches nobody's.
XDG_CONFIG_HOME="$work" "$linux/tools/instrument-sim/instrument-sim" --com="$com" \
    >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/sim.out" ] && break
    sleep 0.05
done
read -r _ pty <"$work/sim.out"
[ -n "${pty:-}" ] || { echo "wine-serial-test: the simulated instrument did not start" >&2; exit 1; }
"$here/wine-env.sh" "$win" sh -c "
    wine reg add 'HKLM\\Software\\Wine\\Ports' /v COM$com /t REG_SZ /d '$pty' /f >/dev/null &&
    wineserver -k; wineserver -w; wineserver -p </dev/null >/dev/null 2>&1;
    wine cmd /c exit </dev/null >/dev/null 2>&1;
    cd '$win' && BRANDWICK_SIM_COM=$com ctest --output-on-failure -L windows-serial"
