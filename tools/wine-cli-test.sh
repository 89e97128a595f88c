#!/usr/bin/env bash
# brandwick-cli.exe end to end under wine: the simulated instrument of the Linux build on a
# pseudo-terminal that wine shows as a COM port. Decodes a HEX file, lists the ports, polls,
# writes with the application started and the saved flash compared with the image, switches,
# runs a bus of three addresses, and checks the exit codes of a missing port, a silent, a
# vanishing and a refusing instrument, of a port another program holds, and of Ctrl-C; the help;
# the Russian texts in a console (through a pseudo-terminal). Then the same instrument behind ser2net
# (Debian's, on the loopback): both URL forms, a refused connection, the server killed mid-write.
#   tools/wine-cli-test.sh WIN_BUILD LINUX_BUILD
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${BRANDWICK_WINE_READY:-}" ]; then
    BRANDWICK_WINE_READY=1 exec "$here/wine-env.sh" "$1" "$0" "$@"
fi
# shellcheck source=tools/wine-sim.sh
. "$here/wine-sim.sh"
wine_sim_setup "$1" "$2" 21
# The write history lives in the wine prefix, which outlives a run: each run starts without one,
# so that an earlier run's unfinished write does not hold `switch app` back.
find "$WINEPREFIX/drive_c/users" -path '*/brandwick/writes.jsonl' -delete 2>/dev/null
com=COM21
timeout=(--timeout-ms 300)
failures=0
passed=0

check() {  # check NAME CONDITION-STATUS [DETAIL]
    if [ "$2" -eq 0 ]; then
        passed=$((passed + 1))
        echo "ok   $1"
    else
        failures=$((failures + 1))
        echo "FAIL $1"
        printf '  exit %s\n  out: %s\n  err: %s\n' "$CLI_RC" "$CLI_OUT" "$CLI_ERR" | head -20
    fi
}
has() { [[ "$1" == *"$2"* ]]; }

# A firmware file in a folder named in Cyrillic: the path must reach the system as UTF-16.
folder="$WORK/прошивки"
mkdir -p "$folder"
image="$folder/fw.bin"
head -c 32768 /dev/urandom >"$image"
winimage=$(windows_path "$image")

# The HEX decoder (its wide path too) on the same bytes.
objcopy -I binary -O ihex "$image" "$folder/fw.hex"
cli image "$(windows_path "$folder/fw.hex")" --dump "$(windows_path "$WORK/dump.bin")"
check "image decodes a HEX file to the bytes it holds" $([ "$CLI_RC" -eq 0 ] &&
    cmp -s "$WORK/dump.bin" "$image"; echo $?)

sim_start --start=app --app-version=3.4
cli ports
check "ports lists $com" $(has "$CLI_OUT" "$com" && [ "$CLI_RC" -eq 0 ]; echo $?)
cli ports --json
check "ports --json names $com" $(has "$CLI_OUT" "\"name\":\"$com\"" && [ "$CLI_RC" -eq 0 ]; echo $?)

cli poll --port "$com" "${timeout[@]}"
check "poll finds both versions" $([ "$CLI_RC" -eq 0 ] && has "$CLI_OUT" "bootloader: 1.2" &&
    has "$CLI_OUT" "application: 3.4"; echo $?)

cli switch app --port "$com" "${timeout[@]}"
check "switch app starts the application" $([ "$CLI_RC" -eq 0 ] &&
    has "$CLI_OUT" "section: application"; echo $?)

flash="$WORK/flash.bin"
sim_start --start=boot --page-size=64 --app-version=3.4 --save-flash="$flash"
cli write "$winimage" --start-app --port "$com" "${timeout[@]}"
check "write --start-app from a Cyrillic folder" $([ "$CLI_RC" -eq 0 ] &&
    has "$CLI_OUT" "written: 32768 bytes, 0 resent" &&
    has "$CLI_OUT" "application: 3.4 (running)"; echo $?)
sim_stop
check "the saved flash holds the image byte for byte" $(cmp -s -n 32768 "$flash" "$image" &&
    [ "$(head -c 32792 "$flash" | tail -c 24 | od -An -tx1 | tr -d ' \n')" = \
      "$(printf 'ff%.0s' $(seq 24))" ]; echo $?)
cli history --json --last 1
check "the write is in the history" $([ "$CLI_RC" -eq 0 ] && has "$CLI_OUT" "fw.bin" &&
    has "$CLI_OUT" "\"result\":\"done\""; echo $?)

cli poll --port COM99 "${timeout[@]}"
check "exit 3: no such port" $([ "$CLI_RC" -eq 3 ] && has "$CLI_ERR" "COM99"; echo $?)

sim_start --address=5
cli poll --port "$com" "${timeout[@]}"
check "exit 4: no reply" $([ "$CLI_RC" -eq 4 ] && has "$CLI_ERR" "Нет связи!!!"; echo $?)

sim_start --start=boot --vanish-at-row=8
cli write "$winimage" --port "$com" "${timeout[@]}"
check "exit 5: the instrument vanished" $([ "$CLI_RC" -eq 5 ] &&
    has "$CLI_ERR" "Связь потеряна" && ! has "$CLI_OUT" "written:"; echo $?)

sim_start --start=boot --refuse-write=1,2,3
cli write "$winimage" --port "$com" "${timeout[@]}"
check "exit 6: data refused" $([ "$CLI_RC" -eq 6 ] &&
    has "$CLI_ERR" "Прибор не принял данные" && ! has "$CLI_OUT" "written:"; echo $?)

bus="$WORK/bus.bin"
sim_start --address=1,2,3 --start=boot --save-flash="$bus"
cli poll --address 1-3 --port "$com" "${timeout[@]}"
check "a bus of three: every address answers" $([ "$CLI_RC" -eq 0 ] &&
    [ "$(grep -c "^$com \+[123] \+ответил \+1\.2" "$WORK/cli.out")" -eq 3 ]; echo $?)
head -c 2048 "$image" >"$WORK/small.bin"
cli write "$(windows_path "$WORK/small.bin")" --address 1,3 --port "$com" "${timeout[@]}"
check "a bus of three: two written" $([ "$CLI_RC" -eq 0 ]; echo $?)
sim_stop
check "a bus of three: each flash as chosen" $(cmp -s -n 2048 "$bus.1" "$WORK/small.bin" &&
    cmp -s -n 2048 "$bus.3" "$WORK/small.bin" &&
    [ "$(head -c 2048 "$bus.2" | tr -d '\377' | wc -c)" -eq 0 ]; echo $?)

# A port another program holds is busy (exit 3), not a lost link: Windows opens a COM port for
# one program at a time.
sim_start --start=boot --reply-delay=20
wine "$WIN_BUILD/brandwick-cli.exe" write "$winimage" --port "$com" \
    >"$WORK/held.out" 2>"$WORK/held.err" &
pid=$!
for _ in $(seq 1 200); do
    grep -q ' из 32768' "$WORK/held.err" 2>/dev/null && break
    sleep 0.05
done
cli poll --port "$com" "${timeout[@]}"
check "exit 3: the port is held by another program" $([ "$CLI_RC" -eq 3 ] &&
    has "$CLI_ERR" "$com занят"; echo $?)
kill -INT "$pid"
wait "$pid"

# The help describes Windows.
cli write --help
check "write --help speaks of Windows" $([ "$CLI_RC" -eq 0 ] &&
    has "$CLI_OUT" "--port COM<n>|URL" && has "$CLI_OUT" '%APPDATA%\brandwick\writes.jsonl' &&
    has "$CLI_OUT" "closing the console window" && ! has "$CLI_OUT" "/dev" &&
    ! has "$CLI_OUT" "XDG_STATE_HOME" && ! has "$CLI_OUT" "SIGHUP"; echo $?)

# In a console (a pseudo-terminal gives the program one under wine) the Russian texts arrive
# whole, as UTF-16 through the console, not as the code page's characters of each byte.
console() {  # console ARGS...: the console's text in CON_OUT, the exit code in CON_RC
    local quoted
    quoted=$(printf ' %q' "$@")
    SHELL=/bin/bash script -qec "wine $(printf %q "$WIN_BUILD/brandwick-cli.exe")$quoted; echo \"rc=\$?\"" \
        /dev/null </dev/null >"$WORK/console.out" 2>&1
    CON_OUT=$(tr -d '\r' <"$WORK/console.out")
    CON_RC=$(printf "%s\n" "$CON_OUT" | sed -n 's/.*rc=\([0-9]*\)$/\1/p' | tail -n 1)
    CLI_RC=$CON_RC CLI_OUT=$CON_OUT CLI_ERR=
}
if command -v script >/dev/null; then
    console image "$(windows_path "$folder/нет.hex")"
    check "console: a message in Russian with a Cyrillic file name" $([ "$CON_RC" = 1 ] &&
        has "$CON_OUT" "Не удалось открыть файл прошивки" && has "$CON_OUT" "нет.hex" &&
        ! has "$CON_OUT" "Ð"; echo $?)
    sim_start --start=boot --page-size=64
    console write "$winimage" --port "$com" "${timeout[@]}"
    check "console: a write's progress and summary" $([ "$CON_RC" = 0 ] &&
        has "$CON_OUT" "written: 32768 bytes" && has "$CON_OUT" "из 32768 байт" &&
        ! has "$CON_OUT" "Ð"; echo $?)
else
    echo "skip console checks: no script(1)"
fi

# Ctrl-C: wine hands SIGINT to the console's handlers as CTRL_C_EVENT.
sim_start --start=boot --reply-delay=20
wine "$WIN_BUILD/brandwick-cli.exe" write "$winimage" --port "$com" \
    >"$WORK/cli.out" 2>"$WORK/cli.err" &
pid=$!
for _ in $(seq 1 200); do
    grep -q ' из 32768' "$WORK/cli.err" 2>/dev/null && break
    sleep 0.05
done
kill -INT "$pid"
CLI_RC=0
wait "$pid" || CLI_RC=$?
CLI_OUT=$(cat "$WORK/cli.out")
CLI_ERR=$(cat "$WORK/cli.err")
check "exit 130: Ctrl-C cancels the write" $([ "$CLI_RC" -eq 130 ] &&
    has "$CLI_ERR" "Прервано: запись остановлена"; echo $?)

# Network ports: ser2net in front of the instrument's terminal, on 127.0.0.1 and two free ports.
free_port() {  # a port nobody listens on (the kernel's table), from a random start
    local port=$((20000 + RANDOM % 30000))
    while grep -qi ":$(printf '%04X' "$port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null; do
        port=$((port + 1))
    done
    echo "$port"
}
listening() { grep -qi "0100007F:$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp; }
S2N_PID=
ser2net_start() {  # ser2net_start DEVICE: sets RFC2217 and RAW, the two URLs
    local device=$1 p1 p2
    p1=$(free_port)
    p2=$(free_port)
    [ "$p2" = "$p1" ] && p2=$((p1 + 1))
    cat >"$WORK/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &telnet
    accepter: telnet(rfc2217),tcp,127.0.0.1,$p1
    connector: serialdev,$device,9600n81,local
    options:
      chardelay: false
connection: &raw
    accepter: tcp,127.0.0.1,$p2
    connector: serialdev,$device,9600n81,local
    options:
      chardelay: false
YAML
    /usr/sbin/ser2net -n -u -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid" \
        >"$WORK/ser2net.log" 2>&1 &
    S2N_PID=$!
    for _ in $(seq 1 200); do
        listening "$p1" && listening "$p2" && break
        sleep 0.05
    done
    RFC2217="rfc2217://127.0.0.1:$p1"
    RAW="tcp://127.0.0.1:$p2"
}
ser2net_stop() {
    [ -n "$S2N_PID" ] && { kill -KILL "$S2N_PID" 2>/dev/null; wait "$S2N_PID" 2>/dev/null; }
    S2N_PID=
}
trap 'ser2net_stop; sim_stop; rm -rf "$WORK"' EXIT

netflash="$WORK/netflash.bin"
sim_start --start=app --app-version=3.4 --save-flash="$netflash"
ser2net_start "$(readlink "$WORK/com$SIM_COM")"
cli poll --port "$RFC2217" "${timeout[@]}"
check "rfc2217: poll finds both versions" $([ "$CLI_RC" -eq 0 ] &&
    has "$CLI_OUT" "port: $RFC2217" && has "$CLI_OUT" "application: 3.4"; echo $?)
cli write "$winimage" --start-app --port "$RFC2217" --timeout-ms 2000
check "rfc2217: write --start-app, 0xFF doubled both ways" $([ "$CLI_RC" -eq 0 ] &&
    has "$CLI_OUT" "written: 32768 bytes" && has "$CLI_OUT" "application: 3.4 (running)"; echo $?)
ser2net_stop
sim_stop
check "rfc2217: the saved flash holds the image" $(cmp -s -n 32768 "$netflash" "$image"; echo $?)

sim_start --start=boot
ser2net_start "$(readlink "$WORK/com$SIM_COM")"
cli poll --port "$RAW" "${timeout[@]}"
check "tcp: poll through the raw port" $([ "$CLI_RC" -eq 0 ] &&
    has "$CLI_OUT" "bootloader: 1.2"; echo $?)
cli poll --port "rfc2217://127.0.0.1:$(free_port)" "${timeout[@]}"
check "exit 3: connection refused" $([ "$CLI_RC" -eq 3 ] &&
    has "$CLI_ERR" "отказал в соединении"; echo $?)
cli poll --port "tcp://127.0.0.1:99999"
check "exit 2: malformed URL" $([ "$CLI_RC" -eq 2 ] &&
    has "$CLI_ERR" "неверный адрес сетевого порта"; echo $?)

sim_start --start=boot --reply-delay=20
ser2net_stop
ser2net_start "$(readlink "$WORK/com$SIM_COM")"
wine "$WIN_BUILD/brandwick-cli.exe" write "$winimage" --port "$RFC2217" --timeout-ms 8000 \
    >"$WORK/cli.out" 2>"$WORK/cli.err" &
pid=$!
for _ in $(seq 1 200); do
    grep -q ' из 32768' "$WORK/cli.err" 2>/dev/null && break
    sleep 0.05
done
ser2net_stop
# A bound against hanging on reply time-outs (8 s each), not a measure of speed.
for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
CLI_RC=0
wait "$pid" || CLI_RC=$?
CLI_OUT=$(cat "$WORK/cli.out")
CLI_ERR=$(cat "$WORK/cli.err")
check "exit 5: the server killed mid-write" $([ "$CLI_RC" -eq 5 ] &&
    has "$CLI_ERR" "Связь потеряна"; echo $?)

echo "windows end-to-end: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
