#!/usr/bin/env bash
# Installs what is missing, builds the benchmark programs (build/, RelWithDebInfo) and runs
# them; not part of CI, whose tests only run a small smoke pass of each.
#   formatter   FormatVolume against mkfs.fat on equal work: 32 GiB and 2 TiB images, every
#               sector written, in pairs; medians, ratio and peak memory (needs ~600 MB free
#               under --folder, default TMPDIR or /tmp)
#   operations  the drive operations against the emulated drive in process (virtual clock)
#               and as velt-emulator over its socket (real clock): time, floor, round trips
# Options: --only format|ops, --runs N (formatter pairs, default 7), --rounds N (operation
#          rounds, default 3), --folder DIR (where the formatter's images go).
set -euo pipefail
cd "$(dirname "$0")/.."

only=""; runs=7; rounds=3; folder="${TMPDIR:-/tmp}"
while [ $# -gt 0 ]; do
  case "$1" in
    --only) only="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    --folder) folder="$2"; shift ;;
    *) echo "usage: $0 [--only format|ops] [--runs N] [--rounds N] [--folder DIR]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "${JOBS:-$(nproc)}" --target velt_format_bench velt_ops_bench velt-emulator

if [ -z "$only" ] || [ "$only" = format ]; then
  echo "=== formatter against mkfs.fat"
  build/tests/bench/velt_format_bench --runs "$runs" --folder "$folder"
fi
if [ -z "$only" ] || [ "$only" = ops ]; then
  echo "=== drive operations"
  build/tests/bench/velt_ops_bench --rounds "$rounds"
fi
