#!/bin/sh
# Installs the Debian packages that the build, the tests and the demo need, when missing.
# Usage: scripts/setup.sh [build|test|demo]   or   scripts/setup.sh --packages name...
set -eu
want="cmake ninja-build g++ make python3"
case "${1:-build}" in
  test) want="$want libgtest-dev srecord binutils file clang-19 libclang-rt-19-dev mcpp hyperfine avr-libc binutils-avr gputils sdcc scdoc dump librsvg2-bin" ;;
  demo) want="$want librsvg2-bin" ;;
  --packages) shift; want="$*" ;;
esac
missing=""
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
