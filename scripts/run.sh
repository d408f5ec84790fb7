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

app=build/app/velt-config
if [ -x "$app" ]; then
  "$app" "$@"
  "$ctl" "$name" state
else
  echo
  echo "The configuration application is not built yet. The drive access library's road"
  echo "against this drive is exercised by: ctest --test-dir build -R drive_remote_smoke_test"
fi
