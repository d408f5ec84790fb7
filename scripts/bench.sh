#!/usr/bin/env bash
# Installs what is missing, builds the benchmark programs (build/, RelWithDebInfo) and runs
# them; not part of CI, whose tests only run a small smoke pass of each.
#   formatter   FormatVolume against mkfs.fat on equal work: 32 GiB and 2 TiB images, every
#               sector written, in pairs; medians, ratio and peak memory (needs ~600 MB free
#               under --folder, default TMPDIR or /tmp)
#   operations  the drive operations against the emulated drive in process (virtual clock)
#               and as velt-emulator over its socket (real clock): time, floor, time / floor,
#               round trips
#   start-up    build/app/velt-config from its start to its first visible window, against
#               velt-emulator (real clock, its own state and runtime folders, never the
#               user's drives), on the factory road (a factory-fresh drive: setup wizard)
#               and the configured road (a drive that refuses the factory pass phrase: pass
#               phrase dialog), each start paired with one of a bare Qt program whose window
#               shows the tool's first window's text (a caption, a line of text, a pass phrase
#               field) in its fonts; min, median and max over the runs, and each run's
#               figures, of the tool's time over the floor, the drive conversation's share of
#               it (the library's calls timed in a fresh process, as the tool makes them) and
#               the bare window's start-up, and where the tool's time goes. On an Xvfb of its
#               own on a free display number unless --display names one. --old-yardstick
#               shows the old yardstick beside it in the same runs, not judged: a bare window
#               without text, and the conversation timed in the benchmark's warm process.
# Each floor is the waits the drive's protocol demands (tests/bench/ProtocolWaits.h): a drive
# conversation more than 1.05 times its floor (in process: any wait beyond it) fails the run,
# and so does a tool whose own start-up (over the floor, less the drive conversation's
# share) is more than 1.5 times the bare window's.
# Options: --only format|ops|startup, --runs N (formatter pairs, default 7), --rounds N
#          (operation rounds, default 3), --folder DIR (where the formatter's images go),
#          --starts N (start-up runs per road, default 9), --display NAME (the start-up's X
#          display), --old-yardstick (the start-up's old yardstick beside the new).
set -euo pipefail
cd "$(dirname "$0")/.."

only=""; runs=7; rounds=3; folder="${TMPDIR:-/tmp}"; starts=9; display=""; old_yardstick=""
while [ $# -gt 0 ]; do
  case "$1" in
    --only) only="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    --folder) folder="$2"; shift ;;
    --starts) starts="$2"; shift ;;
    --display) display="$2"; shift ;;
    --old-yardstick) old_yardstick=1 ;;
    *) echo "usage: $0 [--only format|ops|startup] [--runs N] [--rounds N] [--folder DIR] [--starts N]" \
            "[--display NAME] [--old-yardstick]" >&2; exit 2 ;;
  esac
  shift
done
case "$only" in
  ""|format|ops|startup) ;;
  *) echo "--only: format, ops or startup" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "${JOBS:-$(nproc)}" \
  --target velt_format_bench velt_ops_bench velt_startup_bench velt_bare_window velt-emulator velt-config

if [ -z "$only" ] || [ "$only" = format ]; then
  echo "=== formatter against mkfs.fat"
  build/tests/bench/velt_format_bench --runs "$runs" --folder "$folder"
fi
if [ -z "$only" ] || [ "$only" = ops ]; then
  echo "=== drive operations"
  build/tests/bench/velt_ops_bench --rounds "$rounds"
fi
if [ -z "$only" ] || [ "$only" = startup ]; then
  echo "=== start-up to the first window"
  build/tests/bench/velt_startup_bench --runs "$starts" ${display:+--display "$display"} \
    ${old_yardstick:+--old-yardstick}
fi
