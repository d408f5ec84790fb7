#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the project needs. Packages already present are
# skipped, so a prepared machine is not touched.
#   install-deps.sh        everything: building, running and every test (both sanitizer builds)
#   install-deps.sh run    only what building and running the tool against an emulated drive need
set -euo pipefail

# Building the program, the emulated drive and the translations, and running them: the file
# copy onto a formatted volume goes through mtools; the forms' fonts map to DejaVu; Qt's own
# windows (the print dialog, the text fields' menu) speak the user's language with Qt's
# translations.
run_packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev zlib1g-dev
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libqt6widgets6 libqt6printsupport6 libgl-dev qt6-translations-l10n
  mtools fontconfig fonts-dejavu-core
)
# The tests on top: GoogleTest; clang for the sanitizer and fuzz builds, with llvm's symbolizer
# (the thread checker's suppressions of Qt's own internals match frames by name, so without it
# they match nothing); a display server for the whole-window tests; the X client library with
# which the start-up benchmark sees the tool's first window; the file system checker; the openssl
# command and Python for the independent checkers; pdftotext for the printed sheet; the time
# command for the benchmarks.
test_packages=(
  git python3 openssl
  libgtest-dev libgmock-dev googletest libqt6test6
  clang libclang-rt-14-dev llvm
  xvfb xauth libx11-dev
  dosfstools poppler-utils time
)

case "${1:-all}" in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Another apt run (an unattended upgrade on a fresh machine) holds the lock for a while.
apt_options=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${apt_options[@]}" update -qq
$SUDO apt-get "${apt_options[@]}" install -y -qq --no-install-recommends "${missing[@]}"
