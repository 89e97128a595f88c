#!/usr/bin/env bash
# Runs a command with the Windows build's wine set up: its own prefix under the build folder
# (made on first use), no debug noise, and a persistent wineserver so that each wine start
# that follows costs a fraction of a second instead of seconds.
#   tools/wine-env.sh BUILD_DIR COMMAND [ARGS...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
# No Mono or Gecko: the programs need neither, and asking for them stalls a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wine wineboot --init >/dev/null 2>&1 || true
    wineserver -w
fi
# Its output goes nowhere: it outlives this script and must not hold a caller's pipe open.
wineserver -p </dev/null >/dev/null 2>&1 || true  # already running: fine
# Wine's own services start with the first program; started here, they hold no pipe of a test
# runner that would then wait for them.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
exec "$@"
