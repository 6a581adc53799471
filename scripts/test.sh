#!/bin/sh
# Builds everything and runs every test: a normal build with warnings as errors, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target briefly.
# Then the Linux packages (checked with dpkg as root), and the Windows cross build with its tests
# under wine (scripts/test-windows.sh).
# Usage: scripts/test.sh [--no-sanitize] [--no-fuzz] [--no-windows]   (FUZZ_SECONDS: time per target)
set -eu
cd "$(dirname "$0")/.."
sanitize=1
fuzz=1
windows=1
for a in "$@"; do
  case "$a" in
    --no-windows) windows=0 ;;
    --no-sanitize) sanitize=0 ;;
    --no-fuzz) fuzz=0 ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
  esac
done
scripts/setup.sh test
jobs=$(nproc 2>/dev/null || echo 2)

echo "== build and test (warnings are errors)"
cmake -S . -B out/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOLC_WERROR=ON >/dev/null
cmake --build out/test -j "$jobs"
ctest --test-dir out/test -j "$jobs" --output-on-failure --timeout 600

if [ "$sanitize" = 1 ]; then
  echo "== the same tests under ASan and UBSan"
  cmake -S . -B out/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOLC_SANITIZE=ON >/dev/null
  cmake --build out/asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir out/asan -j "$jobs" --output-on-failure --timeout 1200 -LE nosanitize
fi

if [ "$fuzz" = 1 ]; then
  echo "== fuzz targets (clang-19, ${FUZZ_SECONDS:-20} s each)"
  cmake -S . -B out/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOLC_FUZZ=ON -DVOLC_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
  cmake --build out/fuzz -j "$jobs"
  for t in out/fuzz/fuzz-bin/*; do
    [ -x "$t" ] || continue
    name=$(basename "$t")
    work="out/fuzz/corpus-$name"
    rm -rf "$work"; mkdir -p "$work"
    # Seeds: fuzz/<program>/corpus/<target>/, or fuzz/<program>/corpus/ for a program's only target.
    prog=$(echo "$name" | sed 's/^fuzz_//; s/_.*//')
    for corpus in "fuzz/$prog/corpus/$name" "fuzz/$prog/corpus"; do
      if [ -d "$corpus" ]; then
        find "$corpus" -maxdepth 1 -type f -exec cp {} "$work"/ \;
        break
      fi
    done
    echo "-- $name"
    rc=0
    corpus_dir=$(cd "$work" && pwd)
    (cd out/fuzz && "../../$t" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -timeout=10 \
        -close_fd_mask=2 -print_final_stats=0 "$corpus_dir" > "../../out/fuzz/$name.log" 2>&1) || rc=$?
    tail -n 3 "out/fuzz/$name.log"
    if [ "$rc" != 0 ]; then
      echo "fuzz target $name failed (status $rc); see out/fuzz/$name.log" >&2
      exit 1
    fi
  done
fi
echo "== Linux packages"
scripts/package.sh out/test
if [ "$windows" = 1 ]; then
  echo "== Windows: cross build, tests under wine, .zip"
  scripts/test-windows.sh out/windows
fi
echo "== all tests passed"
