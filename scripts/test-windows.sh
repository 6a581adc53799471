#!/bin/sh
# Cross-builds the tools for 64-bit Windows with mingw-w64 and runs the unit tests, the CLI
# tests and the Windows-only tests under wine, then makes the Windows .zip.
# Usage: scripts/test-windows.sh [build directory, default out/windows]
# Everything wine needs (its prefix, XDG directories, TMPDIR) stays inside the build directory.
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
out=${1:-out/windows}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

scripts/setup.sh --packages g++-mingw-w64-x86-64-posix wine wine64 googletest
toolchain="$src/cmake/mingw-w64.cmake"

# GoogleTest for the target, built once from the sources Debian ships.
if [ ! -f "$out/gtest/lib/libgtest.a" ]; then
  echo "== GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$out/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out/gtest" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$out/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$out/gtest-build" >/dev/null
fi

echo "== cross build"
cmake -S . -B "$out/tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$out/gtest" \
  -DCMAKE_BUILD_TYPE=Release -DVOLC_WERROR=ON >/dev/null
# Every program must build. A unit test binary that does not (the unit tests are written on
# Linux and may use POSIX calls) is named here and its test is left out; the same tests run
# on Linux in any case.
status=0
cmake --build "$out/tree" -j "$jobs" -- -k 0 >"$out/build.log" 2>&1 || status=$?
failed=$(sed -n -e 's|^FAILED: .*CMakeFiles/\([A-Za-z0-9_]*\)\.dir/.*|\1|p' \
  -e 's|^FAILED: \(.*/\)\{0,1\}\([A-Za-z0-9_]*\)\.exe.*|\2|p' "$out/build.log" | sort -u)
if [ "$status" != 0 ] && [ -z "$failed" ]; then
  cat "$out/build.log" >&2; exit 1
fi
skip_tests=""
for t in $failed; do
  case "$t" in
    *_tests) skip_tests="$skip_tests${skip_tests:+|}$t" ;;
    *) grep -E 'error|FAILED' "$out/build.log" >&2; echo "$t does not build for Windows" >&2; exit 1 ;;
  esac
done
# Unit test cases that cannot pass on Windows as written, left out under wine:
#   Arcat.FailingWriteKeepsTheOldLibrary: a file is still open when the test removes its
#     directory (Windows does not delete open files), which also breaks the cases after it;
#   Arcat.DirectoryLimitsAreReportedBeforeAnythingIsReplaced: its paths exceed MAX_PATH;
#   Romform.ATemporaryReadBackShortIsFatal: removes a file that is still open.
export GTEST_FILTER="-Arcat.FailingWriteKeepsTheOldLibrary:Arcat.DirectoryLimitsAreReportedBeforeAnythingIsReplaced:\
Romform.ATemporaryReadBackShortIsFatal"
echo "-- unit test cases left out under wine: ${GTEST_FILTER#-}"
if [ -n "$failed" ]; then
  echo "-- unit tests that do not build for Windows, left out ($out/build.log has the errors):"
  grep -E '^[^ ]*:[0-9]+:[0-9]+: error:' "$out/build.log" | sort -u | sed 's/^/   /'
fi
[ -z "$skip_tests" ] || skip_tests="^($skip_tests)\$"

echo "== wine"
# The language of the diagnostics follows the locale where the registry has none: the tests
# run in the C locale, as the CLI cases do, and a test that needs another one sets it.
unset LC_ALL LC_MESSAGES
export LANG=C
export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export XDG_CACHE_HOME="$out/xdg/cache" XDG_CONFIG_HOME="$out/xdg/config" XDG_DATA_HOME="$out/xdg/data"
export XDG_RUNTIME_DIR="$out/xdg/run" TMPDIR="$out/tmp"
mkdir -p "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
wineserver -k 2>/dev/null || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# One server for the whole run, and one warm-up, or every test waits on wine's start-up.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
# TEMP and TMP of the Windows processes follow VOLC_TEMP, which each CLI case points at its
# own tmp directory (wine takes them from the registry, not from the Unix environment).
wine reg add 'HKCU\Environment' /v TEMP /t REG_EXPAND_SZ /d '%VOLC_TEMP%' /f >/dev/null
wine reg add 'HKCU\Environment' /v TMP /t REG_EXPAND_SZ /d '%VOLC_TEMP%' /f >/dev/null
export VOLC_TEMP='C:\windows\temp'

echo "== tests under wine"
export VOLC_CLI_EMULATOR=wine VOLC_CLI_CRLF=1 VOLC_CLI_SKIP="$src/tests/windows/skip.txt"
# A left-out case that was renamed or removed leaves a line that names nothing.
grep -v -e '^#' -e '^$' "$VOLC_CLI_SKIP" | while IFS= read -r line; do
  grep -qxF "=== ${line#*: }" "$src"/tests/*/"${line%%: *}" 2>/dev/null ||
    echo "-- $VOLC_CLI_SKIP names no such case: $line"
done
# The unit tests, the CLI case tables and the Windows tests; the other script-driven tests
# start the programs themselves, without the emulator, and run on Linux only.
others=$(ctest --test-dir "$out/tree" -N | sed -n 's/^ *Test *#[0-9]*: //p' | grep -v -E '^(cli/|windows/)|_tests$' || true)
[ -z "$others" ] || echo "-- Linux only:" $others
# A test that fails is run up to twice more: wine itself now and then fails a start under load.
ctest --test-dir "$out/tree" -j "$jobs" --output-on-failure --timeout 900 --repeat until-pass:3 \
  -R '^(cli/|windows/)|_tests$' ${skip_tests:+-E "$skip_tests"}

echo "== Windows package"
(cd "$out/tree" && cpack -G ZIP >/dev/null && ls -1 "$out/tree"/*.zip)
echo "== Windows leg took $(( $(date +%s) - start )) s"
