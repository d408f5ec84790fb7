#!/usr/bin/env bash
# Installs what is missing, builds, starts a freshly emulated VELT drive (factory state,
# enrolments swipe by themselves) and runs the tool against it. The drive is stopped
# again when the tool ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "$(nproc)"

state="build/run/drive-state"
rm -rf "$state"
mkdir -p "$state"

emulator=build/emulator/program/velt-emulator
ctl=build/emulator/program/velt-emulator-ctl
name="run-$$"

"$emulator" --state "$state" --name "$name" --auto-swipe >build/run/emulator.log 2>&1 &
emulator_pid=$!
trap 'kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  grep -q '^ready ' build/run/emulator.log 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready ' build/run/emulator.log || { cat build/run/emulator.log; exit 1; }
echo "emulated drive '$name' is running (state in $state)"
"$ctl" "$name" state

# The tool runs from the repository root: it copies Resources/autorun.inf and
# Resources/VolumeIcon.ico onto the volume it formats, relative to its working folder.
app=build/app/velt-config
[ -x "$app" ] || { echo "build/app/velt-config was not built"; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: set DISPLAY (or QT_QPA_PLATFORM) to see the tool's windows." >&2
fi
set +e
"$app" "$@"
status=$?
set -e
echo "velt-config ended with $status"
"$ctl" "$name" state
exit "$status"
