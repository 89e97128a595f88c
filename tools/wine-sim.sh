# Sourced by the Windows end-to-end test and benchmark: brandwick-cli.exe under wine against the
# simulated instrument (a Linux program from the Linux build) on a pseudo-terminal.
#
# One wine COM port, mapped once to a symbolic link of our own; each instrument started re-points
# the link at its new terminal. Wine reads the port map only when its server starts, so one
# restart serves every instrument of the run.
#   wine_sim_setup WIN_BUILD LINUX_BUILD COM   (sets WORK, a folder removed at exit)
#   sim_start [SIM ARGS...]                     (sets SIM_PID)
#   sim_stop                                    (waits: a --save-flash file is complete after it)
#   cli [ARGS...]                               (sets CLI_OUT, CLI_ERR, CLI_RC)

wine_sim_setup() {
    WIN_BUILD=$(cd "$1" && pwd)
    LINUX_BUILD=$(cd "$2" && pwd)
    SIM_COM=$3
    WORK=$(mktemp -d)
    SIM_PID=
    trap 'sim_stop; rm -rf "$WORK"' EXIT
    # Cyrillic file names reach wine as UTF-8 only under a UTF-8 locale.
    export LC_ALL=C.UTF-8
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$SIM_COM" /t REG_SZ /d "$WORK/com$SIM_COM" \
        /f >/dev/null 2>&1
    wineserver -k || true
    wineserver -w
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

sim_start() {
    sim_stop
    # Its own port folder: the instrument's Linux COM entry touches nobody's.
    mkdir -p "$WORK/xdg"
    XDG_CONFIG_HOME="$WORK/xdg" "$LINUX_BUILD/tools/instrument-sim/instrument-sim" --com=200 \
        "$@" >"$WORK/sim.out" &
    SIM_PID=$!
    local pty=
    for _ in $(seq 1 100); do
        [ -s "$WORK/sim.out" ] && read -r _ pty <"$WORK/sim.out"
        [ -n "$pty" ] && break
        sleep 0.05
    done
    [ -n "$pty" ] || { echo "the simulated instrument did not start" >&2; return 1; }
    ln -sfn "$pty" "$WORK/com$SIM_COM"
}

sim_stop() {
    if [ -n "${SIM_PID:-}" ]; then
        kill -TERM "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
        SIM_PID=
    fi
}

cli() {
    CLI_RC=0
    wine "$WIN_BUILD/brandwick-cli.exe" "$@" >"$WORK/cli.out" 2>"$WORK/cli.err" ||
        CLI_RC=$?
    CLI_OUT=$(cat "$WORK/cli.out")
    CLI_ERR=$(cat "$WORK/cli.err")
}

# The Windows name of a Linux path (drive Z: is the root).
windows_path() {
    winepath -w "$1" 2>/dev/null
}
