#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times over:
#   build/        the normal build (g++)
#   build-asan/   clang with AddressSanitizer + UndefinedBehaviorSanitizer, and the fuzz targets
#   build-tsan/   clang with ThreadSanitizer
# Options: --quick (normal build only), --slow (also the slow acceptance tests),
#          --only normal|asan|tsan (one build).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0; slow=0; only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --slow) slow=1 ;;
    --only) only="$2"; shift ;;
    *) echo "usage: $0 [--quick] [--slow] [--only normal|asan|tsan]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/install-deps.sh

jobs=$(nproc)
labels=(-LE slow)
if [ "$slow" = 1 ]; then labels=(); fi

run_build() {
  local dir="$1"; shift
  echo "=== $dir: configure and build"
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
  echo "=== $dir: tests"
  # Whole-window tests start their own Xvfb; everything else runs offscreen.
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${labels[@]}"
}

want() { [ -z "$only" ] || [ "$only" = "$1" ]; }

if want normal; then
  run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
if [ "$quick" = 1 ]; then exit 0; fi
if want asan; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  CC=clang CXX=clang++ run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DVELT_SANITIZE=ON -DVELT_FUZZ=ON
fi
if want tsan; then
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/support/tsan.supp" CC=clang CXX=clang++ run_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DVELT_TSAN=ON
fi
