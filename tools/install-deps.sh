#!/usr/bin/env bash
# Installs the Debian packages the build needs; prints the apt-get line when not root.
set -eu
pkgs=(cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools libudev-dev libfontconfig-dev libgtest-dev libgmock-dev
      libbenchmark-dev clang-format
      fonts-paratype qt6-translations-l10n  # the windows' font and Qt's Russian texts
      dpkg-dev file                         # make package: dpkg-shlibdeps
      gcc-avr avr-libc binutils-avr libsimavr-dev libsimavrparts1  # the emulated board
      ser2net)  # the serial device server the network-port tests and benchmark run against
[ "${BRANDWICK_DEPS_EXTRA:-}" = fuzz ] && pkgs+=(clang-14 libfuzzer-14-dev libclang-rt-14-dev)
[ "${BRANDWICK_DEPS_EXTRA:-}" = gui ] && pkgs+=(xvfb x11-apps imagemagick xdotool)
# make windows: the cross compiler (posix threads for std::thread), wine to run what it builds,
# zip for the release file.
[ "${BRANDWICK_DEPS_EXTRA:-}" = windows ] && pkgs+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
      wine wine64 zip)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "Missing packages. Run:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
fi
