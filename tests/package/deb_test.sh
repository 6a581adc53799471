#!/bin/sh
# Installs the .deb with dpkg, checks that the programs run through their links in /usr/bin
# and find their catalogues in /opt/volc/dat (a diagnostic in English, German and French),
# and removes the package again. It changes the system, so it runs only as root and only
# where the package is not installed already; otherwise it reports why and skips (status 77).
# Usage: tests/package/deb_test.sh volc_<version>_<arch>.deb
set -eu
deb=$1
skip() { echo "skipped: $1"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root"
command -v dpkg >/dev/null || skip "no dpkg"
if dpkg-query -W -f='${Status}' volc 2>/dev/null | grep -q "install ok installed"; then
  skip "volc is installed on this machine already"
fi
work=$(mktemp -d)
trap 'dpkg --purge volc >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
dpkg -i "$deb" >/dev/null
fail=0
check() {  # check <what> <expected text> <actual text>
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; fail=1; fi
}
cd "$work"
check "romform --ver through /usr/bin" "Component:	romform" "$(env -i PATH=/usr/bin:/bin romform --ver | grep Component)"
for p in defrin romweave arcat dump symtrim tabulex linum; do
  check "$p is linked" "/opt/volc/bin/$p" "$(readlink /usr/bin/$p)"
done
key='HKLM\Software\ZELTRIX Software\VOLC\qest\9.60'
for case in "9|(168) unknown option -Q" "7|(168) unbekannte Option -Q" "12|(168) option inconnue -Q"; do
  lang=${case%%|*}
  printf '%s|language|REG_DWORD|%s\n' "$key" "$lang" > reg.txt
  got=$(env -i PATH=/usr/bin:/bin QRV_REGISTRY="$work/reg.txt" romform -Q 2>&1 | head -n 1)
  check "a diagnostic in language $lang" "${case#*|}" "$got"
done
check "manual page" "/usr/share/man/man1/romform.1" "$(ls /usr/share/man/man1/romform.1)"
dpkg --purge volc >/dev/null
check "purged" "" "$(ls /opt/volc 2>/dev/null; ls /usr/bin/romform 2>/dev/null)"
exit $fail
