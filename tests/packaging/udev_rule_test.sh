#!/usr/bin/env bash
# The package's udev rule grants no more than the loader needs: uaccess only for the maker's
# bridge, matched by its product string; every bridge it names is kept from ModemManager.
set -uo pipefail
rules=${1:?usage: udev_rule_test.sh RULES_FILE}
maker='ATTRS{product}=="*VELTRIX USB to UART Bridge Controller*"'
mm='ENV{ID_MM_DEVICE_IGNORE}="1"'
status=0
fail() {
    echo "udev_rule_test: $*" >&2
    status=1
}

uaccess=0
makerTty=0
cp210xTty=0
while IFS= read -r line; do
    case "$line" in '' | '#'*) continue ;; esac
    [[ "$line" == *"$mm"* ]] || fail "no ModemManager exclusion: $line"
    if [[ "$line" == *'TAG+="uaccess"'* ]]; then
        uaccess=$((uaccess + 1))
        [[ "$line" == *"$maker"* ]] || fail "uaccess for a device other than the maker's bridge: $line"
    fi
    if [[ "$line" == 'SUBSYSTEM=="tty"'* && "$line" == *"$maker"* ]]; then
        makerTty=$((makerTty + 1))
        [[ "$line" == *'TAG+="uaccess"'* ]] || fail "the maker's bridge lost its uaccess: $line"
    fi
    if [[ "$line" == 'SUBSYSTEM=="tty"'* && "$line" == *'ATTRS{idVendor}=="10c4"'* ]]; then
        cp210xTty=$((cp210xTty + 1))
    fi
done <"$rules"
[ "$makerTty" -eq 1 ] || fail "expected one tty rule for the maker's bridge, found $makerTty"
[ "$cp210xTty" -eq 1 ] || fail "expected one tty rule for CP210x bridges, found $cp210xTty"
[ "$uaccess" -eq 1 ] || fail "expected uaccess on exactly one rule, found $uaccess"

# udevadm's own check, where this systemd has one (253 and later).
if command -v udevadm >/dev/null 2>&1 && udevadm verify --help >/dev/null 2>&1; then
    udevadm verify --no-style "$rules" || fail "udevadm verify refused $rules"
fi
exit $status
