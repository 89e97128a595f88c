#!/bin/sh
# Checks the Windows release zip: unpacks it and looks at each file.
#   check_zip.sh ZIP PROGRAM SOURCE_DIR
# PROGRAM is the build's own brandwick-cli.exe, SOURCE_DIR the project's sources (the exit codes,
# commands and options the README must match are read from there).
set -eu
zip=$1 program=$2 source=$3
failures=0
fail() {
    echo "check_zip: $*" >&2
    failures=$((failures + 1))
}

version=$(sed -n 's/^project(Brandwick VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$(basename "$zip")" = "brandwick-cli-$version-win64.zip" ] ||
    fail "$(basename "$zip"): not named brandwick-cli-$version-win64.zip"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip") || { echo "check_zip: cannot unpack $zip" >&2; exit 1; }

# Exactly these files, all in one folder, so no DLL or stray file goes out beside the program
# and unpacking "here" scatters nothing.
top=brandwick-cli-$version-win64
expected="$top/README.txt
$top/brandwick-cli.exe
$top/licenses/brandwick.txt
$top/licenses/gcc-runtime-gpl-3.0.txt
$top/licenses/gcc-runtime-library-exception-3.1.txt
$top/licenses/mingw-w64-runtime-and-winpthreads.txt"
found=$(cd "$work" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "the zip holds:
$found
expected:
$expected"

# Unsigned little-endian number of $3 bytes at offset $2 of file $1.
number() {
    od -An -v -t u1 -j "$2" -N "$3" "$1" 2>/dev/null |
        awk '{ for (i = 1; i <= NF; i++) b[n++] = $i }
             END { v = 0; for (i = n - 1; i >= 0; i--) v = v * 256 + b[i]; print v }'
}

# PE32+ for x86-64, a console program; the zip's copy without a symbol table, the build's own
# program untouched.
exe=$work/$top/brandwick-cli.exe
if [ -f "$exe" ]; then
    pe=$(number "$exe" 60 4)
    [ "$(number "$exe" 0 2)" = 23117 ] || fail "brandwick-cli.exe: no MZ header"
    [ "$(number "$exe" "$pe" 4)" = 17744 ] || fail "brandwick-cli.exe: no PE signature"
    [ "$(number "$exe" $((pe + 4)) 2)" = 34404 ] || fail "brandwick-cli.exe: not for x86-64"
    [ "$(number "$exe" $((pe + 24)) 2)" = 523 ] || fail "brandwick-cli.exe: not PE32+"
    [ "$(number "$exe" $((pe + 92)) 2)" = 3 ] || fail "brandwick-cli.exe: not a console program"
    [ "$(number "$exe" $((pe + 16)) 4)" = 0 ] || fail "brandwick-cli.exe in the zip is not stripped"
    ppe=$(number "$program" 60 4)
    [ "$(number "$program" $((ppe + 16)) 4)" != 0 ] ||
        fail "$program has no symbol table: stripped in place instead of in a copy?"
    if command -v x86_64-w64-mingw32-objdump >/dev/null; then
        x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug' &&
            fail "brandwick-cli.exe in the zip has debug sections"
        # Linked statically: the GCC and mingw-w64 run-time DLLs must not be needed.
        dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
        printf "%s\n" "$dlls" | grep -q -i -E '^(libstdc|libgcc|libwinpthread)' &&
            fail "brandwick-cli.exe needs run-time DLLs:" $dlls
    fi
fi

# The README: UTF-8 with a byte-order mark and CRLF line ends, for Notepad.
readme=$work/$top/README.txt
if [ -f "$readme" ]; then
    [ "$(number "$readme" 0 3)" = 12565487 ] || fail "README.txt: no UTF-8 byte-order mark"
    iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null 2>&1 || fail "README.txt: not valid UTF-8"
    awk '!/\r$/ { print "check_zip: README.txt line " NR " does not end in CRLF"; bad = 1 }
         END { exit bad }' "$readme" >&2 || failures=$((failures + 1))
    [ "$(tail -c 2 "$readme" | od -An -t x1 | tr -d ' ')" = 0d0a ] ||
        fail "README.txt: the last line does not end in CRLF"
    text=$(tr -d '\r' <"$readme")
    printf "%s\n" "$text" | grep -q '@[A-Z_]*@' && fail "README.txt: a placeholder is left"
    printf "%s\n" "$text" | head -n 1 | grep -q -F "brandwick-cli $version " ||
        fail "README.txt: the first line does not name version $version"

    # The exit codes: the README's list is the program's, no more and no fewer.
    program_codes=$(sed -n '/^enum class ExitCode/,/^}/s/^ *[A-Za-z]* = \([0-9]*\),.*/\1/p' \
        "$source/src/text/exit_code.h" | sort -n)
    [ -n "$program_codes" ] || fail "no exit codes found in src/text/exit_code.h"
    readme_codes=$(printf "%s\n" "$text" | awk '/^Коды завершения/ { on = 1; next }
        on && /^$/ { exit } on && /^  [0-9]+ / { print $1 }' | sort -n)
    [ "$readme_codes" = "$program_codes" ] || fail "README.txt names exit codes" \
        $readme_codes "; the program has" $program_codes

    # Each command with an example.
    for command in $(sed -n 's/^ *{"\([a-z]*\)", ".*/\1/p' "$source/tools/cli/command_help.cpp"); do
        printf "%s\n" "$text" | grep -q "^ *brandwick-cli $command\( \|$\)" ||
            fail "README.txt: no example of brandwick-cli $command"
    done

    # Every option of every command (the help's option tables), and none it does not take.
    for option in $(grep -o '"--[a-z][a-z-]*"' "$source/tools/cli/command_help.cpp" | tr -d '"' |
        sort -u); do
        printf "%s\n" "$text" | grep -q -e "$option\( \|,\|$\)" ||
            fail "README.txt does not name $option"
    done
    # What a service technician needs on the spot.
    for part in "$top" ".\\brandwick-cli " "кавычки" "CP210x" "--trace ФАЙЛ" "поддержку" \
        "Запись не завершена: прошивка в приборе неполная; повторите запись:" \
        "brandwick-cli write ФАЙЛ --port … --address …"; do
        printf "%s\n" "$text" | grep -q -F -e "$part" || fail "README.txt lacks \"$part\""
    done
    # No option the program does not take.
    for option in $(printf "%s\n" "$text" | grep -o -E '(^|[ (,])--?[a-z][a-z-]*' | sed 's/^[ (,]//' |
        sort -u); do
        cat "$source"/tools/cli/*.cpp | grep -q -F "\"$option\"" ||
            fail "README.txt names $option, which brandwick-cli does not take"
    done
fi

# The licences: whole texts, not empty files.
licenses=$work/$top/licenses
for file in brandwick.txt gcc-runtime-gpl-3.0.txt gcc-runtime-library-exception-3.1.txt \
    mingw-w64-runtime-and-winpthreads.txt; do
    [ -s "$licenses/$file" ] || fail "licenses/$file is missing or empty"
done
has() {
    [ -f "$1" ] && grep -q -F "$2" "$1" || fail "$(basename "$1") lacks \"$2\""
}
has "$licenses/gcc-runtime-gpl-3.0.txt" "GNU GENERAL PUBLIC LICENSE"
has "$licenses/gcc-runtime-gpl-3.0.txt" "Version 3, 29 June 2007"
has "$licenses/gcc-runtime-library-exception-3.1.txt" "GCC RUNTIME LIBRARY EXCEPTION"
has "$licenses/gcc-runtime-library-exception-3.1.txt" "Version 3.1"
has "$licenses/gcc-runtime-library-exception-3.1.txt" "No Weakening of GCC Copyleft"
has "$licenses/mingw-w64-runtime-and-winpthreads.txt" "mingw-w64-crt"
has "$licenses/mingw-w64-runtime-and-winpthreads.txt" "winpthreads"
[ -f "$licenses/brandwick.txt" ] &&
    [ "$(tail -c +4 "$licenses/brandwick.txt" | tr -d '\r')" = "$(cat "$source/packaging/copyright")" ] ||
    fail "licenses/brandwick.txt is not packaging/copyright"

[ "$failures" = 0 ] || exit 1
echo "check_zip: $(basename "$zip") is complete"
