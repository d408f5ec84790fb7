#!/usr/bin/env bash
# Installs what is missing, then builds and runs the tests in three builds:
#   build/        the normal build (g++): every test
#   build-asan/   clang with AddressSanitizer + UndefinedBehaviorSanitizer: every test, and
#                 the fuzz targets, each run briefly
#   build-tsan/   clang with ThreadSanitizer: only the tests whose binaries run threads of
#                 their own (label "threads"), and only what they need is built
# Each phase prints its time, and a summary closes the run.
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

summary=()
phase() {
  local name="$1"; shift
  local start=$SECONDS
  echo "=== $name"
  "$@"
  local took=$((SECONDS - start))
  summary+=("$(printf '%-22s %4d s' "$name" "$took")")
  echo "=== $name: ${took} s"
}
trap 'echo "=== phase times"; printf "%s\n" "${summary[@]}"; echo "total                  $SECONDS s"' EXIT

phase install bash scripts/install-deps.sh

jobs=$(nproc)
labels=(-LE slow)
if [ "$slow" = 1 ]; then labels=(); fi
# Whole-window tests start their own Xvfb; everything else runs offscreen.
export QT_QPA_PLATFORM=offscreen

configure() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
}

want() { [ -z "$only" ] || [ "$only" = "$1" ]; }

if want normal; then
  phase "normal build" eval 'configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j "$jobs"'
  phase "normal tests" ctest --test-dir build --output-on-failure -j "$jobs" "${labels[@]}"
fi
if [ "$quick" = 1 ]; then exit 0; fi

# Sanitizer builds keep line tables only: stack traces name files and lines, and the objects
# stay small enough to link quickly.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -gline-tables-only"
                 "-DCMAKE_C_FLAGS_DEBUG=-O0 -gline-tables-only")

if want asan; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  phase "asan build" eval 'CC=clang CXX=clang++ configure build-asan "${sanitizer_flags[@]}" -DVELT_SANITIZE=ON -DVELT_FUZZ=ON &&
                           cmake --build build-asan -j "$jobs"'
  phase "asan tests + fuzz" ctest --test-dir build-asan --output-on-failure -j "$jobs" "${labels[@]}"
fi
if want tsan; then
  export TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/support/tsan.supp"
  phase "tsan build" eval 'CC=clang CXX=clang++ configure build-tsan "${sanitizer_flags[@]}" -DVELT_TSAN=ON &&
                           cmake --build build-tsan -j "$jobs" --target velt_threaded_tests'
  phase "tsan tests" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads "${labels[@]}"
fi
