#!/usr/bin/env bash
# Installs what running needs, builds the tool and the emulated drive (no tests), starts the
# emulated drive and runs the tool against it. The drive is kept in build/run/drive-state
# between runs: the first run finds it in its factory state (setup wizard), later runs find it
# as the wizard left it (pass phrase dialog, then main dialog). Enrolments swipe by themselves.
#   scripts/run.sh [--fresh] [TOOL ARGUMENTS...]
#     --fresh   forget the saved drive and start from a factory-fresh one
set -euo pipefail
cd "$(dirname "$0")/.."

fresh=0
if [ "${1:-}" = "--fresh" ]; then fresh=1; shift; fi

bash scripts/install-deps.sh run

# A tree that the test command configured keeps its tests; a new one is configured without
# them, so that running needs neither the test packages nor the test build.
configure=(-S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -f build/CMakeCache.txt ] || configure+=(-DBUILD_TESTING=OFF)
cmake "${configure[@]}" >build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "$(nproc)" --target velt-config velt-emulator velt-emulator-ctl

state=build/run/drive-state
name=run
emulator=build/emulator/program/velt-emulator
ctl=build/emulator/program/velt-emulator-ctl
if [ "$fresh" = 1 ]; then rm -rf "$state"; fi
mkdir -p "$state"

"$emulator" --state "$state" --name "$name" --auto-swipe >build/run/emulator.log 2>&1 &
emulator_pid=$!
trap 'kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^ready ' build/run/emulator.log 2>/dev/null && break
  kill -0 "$emulator_pid" 2>/dev/null || break
  sleep 0.05
done
grep -q '^ready ' build/run/emulator.log || { cat build/run/emulator.log; exit 1; }
echo "emulated drive '$name' is running (kept in $state; steer it with: $ctl $name state|swipe|unplug|plug|fault ...)"
"$ctl" "$name" state

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: set DISPLAY (or QT_QPA_PLATFORM) to see the tool's windows." >&2
fi
set +e
build/app/velt-config "$@"
status=$?
set -e
echo "velt-config ended with $status"
"$ctl" "$name" state
exit "$status"
