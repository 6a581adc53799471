#!/bin/sh
# Unpacks the .tar.gz in a scratch directory and checks that it holds bin/, dat/ and the
# manual pages at its top, and that a program run from there finds its catalogue beside
# its bin/ directory (German through the registry stand-in too).
# Usage: tests/package/tgz_test.sh volc-<version>-Linux.tar.gz
set -eu
tgz=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
tar xzf "$tgz"
top=$(basename "$tgz" .tar.gz)
fail=0
check() {  # check <what> <expected text> <actual text>
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; fail=1; fi
}
check "top of the archive" "bin dat share" "$(ls "$top" | tr '\n' ' ' | sed 's/ $//')"
check "manual page" "$top/share/man/man1/linum.1" "$(ls "$top/share/man/man1/linum.1")"
check "a diagnostic from dat/" "(671) tab width must be 1 to 64" "$(env -i PATH=/usr/bin:/bin "$top/bin/linum" -T0 2>&1)"
printf 'HKLM\\Software\\ZELTRIX Software\\VOLC\\qest\\9.60|language|REG_DWORD|7\n' > reg.txt
check "a diagnostic in language 7" "(671) Tabulatorweite muss 1 bis 64 sein" \
  "$(cd / && env -i PATH=/usr/bin:/bin QRV_REGISTRY="$work/reg.txt" "$work/$top/bin/linum" -T0 2>&1)"
exit $fail
