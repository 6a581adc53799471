#!/bin/sh
# Installs the .deb with dpkg, checks that the programs run through their links in /usr/bin
# and find their catalogues in /opt/volc/dat (a diagnostic in English, German and French),
# and removes the package again. With Debian's dump package installed (a backup program of
# the same name), it also checks that the two install side by side, that each keeps its own
# command and manual page, and that removing either leaves the other working; Debian's dump
# is put back afterwards. It changes the system, so it runs only as root and only where the
# volc package is not installed already; otherwise it reports why and skips (status 77).
# Usage: tests/package/deb_test.sh volc_<version>_<arch>.deb
set -eu
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
skip() { echo "skipped: $1"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root"
command -v dpkg >/dev/null || skip "no dpkg"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
installed volc && skip "volc is installed on this machine already"
work=$(mktemp -d)
debian_dump=""  # the .deb that puts Debian's dump back once the test has removed it
cleanup() {
  dpkg --purge volc >/dev/null 2>&1 || true
  if [ -n "$debian_dump" ] && ! installed dump; then dpkg -i "$debian_dump" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() {  # check <what> <expected text> <actual text>
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; fail=1; fi
}
cd "$work"
run() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@" 2>&1; }
# Debian's dump answers a run without arguments with its banner, which names the library it uses.
debian_dump_runs() { run /sbin/dump | head -n 1 | grep -q 'libext2fs' && echo yes || echo no; }
volc_dump_runs() { run "$1" --ver | grep Component; }

with_dump=no
if installed dump; then
  with_dump=yes
else
  echo "note: Debian's dump package is not installed; the side-by-side checks are left out"
fi

check "dpkg -i (Debian's dump installed: $with_dump)" "0" "$(dpkg -i "$deb" >/dev/null 2>&1; echo $?)"
check "romform --ver through /usr/bin" "Component:	romform" "$(run romform --ver | grep Component)"
for p in defrin romweave arcat symtrim tabulex linum; do
  check "$p is linked" "/opt/volc/bin/$p" "$(readlink /usr/bin/$p)"
done
check "dump is linked as volc-dump" "/opt/volc/bin/dump" "$(readlink /usr/bin/volc-dump)"
check "the package claims no /usr/bin/dump" "" "$(dpkg -L volc | grep -x '/usr/bin/dump\|/usr/share/man/man1/dump.1' || true)"
check "volc-dump runs" "Component:	dump" "$(volc_dump_runs volc-dump)"
check "volc-dump finds its catalogue" "(141)" "$(run volc-dump none.obj | cut -d ' ' -f 1)"
key='HKLM\Software\ZELTRIX Software\VOLC\qest\9.60'
for case in "9|(168) unknown option -Q" "7|(168) unbekannte Option -Q" "12|(168) option inconnue -Q"; do
  lang=${case%%|*}
  printf '%s|language|REG_DWORD|%s\n' "$key" "$lang" > reg.txt
  got=$(env -i PATH=/usr/bin:/bin QRV_REGISTRY="$work/reg.txt" romform -Q 2>&1 | head -n 1)
  check "a diagnostic in language $lang" "${case#*|}" "$got"
done
check "manual page" "/usr/share/man/man1/romform.1" "$(ls /usr/share/man/man1/romform.1)"
check "manual page of volc-dump" "/opt/volc/share/man/man1/dump.1" "$(readlink /usr/share/man/man1/volc-dump.1)"

if [ $with_dump = yes ]; then
  check "Debian's dump runs beside volc" "yes" "$(debian_dump_runs)"
  check "Debian's dump keeps its files" "" "$(dpkg --verify dump 2>&1)"
  if command -v man >/dev/null; then
    check "man dump is Debian's page" "/usr/share/man/man8/dump.8.gz" "$(man -w dump 2>&1)"
  fi
  dpkg -r volc >/dev/null
  check "Debian's dump runs after volc is removed" "yes" "$(debian_dump_runs)"
  check "Debian's dump keeps its files after volc is removed" "" "$(dpkg --verify dump 2>&1)"

  dpkg -i "$deb" >/dev/null
  debian_dump=$(ls /var/cache/apt/archives/dump_*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$debian_dump" ]; then
    apt-get download -qq dump >/dev/null 2>&1 || true
    debian_dump=$(ls "$work"/dump_*.deb 2>/dev/null | head -n 1 || true)
  fi
  if [ -n "$debian_dump" ]; then
    dpkg -r dump >/dev/null
    check "volc-dump runs after Debian's dump is removed" "Component:	dump" "$(volc_dump_runs volc-dump)"
    check "the volc package keeps its files after Debian's dump is removed" "" "$(dpkg --verify volc 2>&1)"
    dpkg -i "$debian_dump" >/dev/null
    check "Debian's dump installs again beside volc" "yes" "$(debian_dump_runs)"
  else
    echo "note: no .deb of Debian's dump at hand to put it back; its removal is not tried"
  fi
fi

dpkg --purge volc >/dev/null
check "purged" "" "$(ls /opt/volc 2>/dev/null; ls /usr/bin/romform /usr/bin/volc-dump 2>/dev/null)"
exit $fail
