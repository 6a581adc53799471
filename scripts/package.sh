#!/bin/sh
# Makes the Linux packages from a build directory (default out/test): the manual pages (scdoc),
# the .deb (installs to /opt/volc, links in /usr/bin; dump as volc-dump) and the .tar.gz, then
# checks the .tar.gz unpacked (tests/package/tgz_test.sh) and installs the .deb in a throwaway
# way and checks it, beside Debian's dump package when that is installed
# (tests/package/deb_test.sh: as root only, else skipped).
# Usage: scripts/package.sh [build directory]
set -eu
cd "$(dirname "$0")/.."
out=${1:-out/test}
scripts/setup.sh --packages scdoc
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$out" -G Ninja >/dev/null
cmake --build "$out" -j "$jobs" >/dev/null
ctest --test-dir "$out" -R '^man/' --output-on-failure
(cd "$out" && rm -f volc_*.deb volc-*.tar.gz && cpack -G "DEB;TGZ" >/dev/null && ls -1 "$(pwd)"/volc_*.deb "$(pwd)"/volc-*.tar.gz)
sh tests/package/tgz_test.sh "$(ls "$out"/volc-*.tar.gz)"
status=0
sh tests/package/deb_test.sh "$(ls "$out"/volc_*.deb)" || status=$?
[ "$status" = 0 ] || [ "$status" = 77 ] || exit "$status"
