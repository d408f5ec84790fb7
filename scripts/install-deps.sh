#!/usr/bin/env bash
# Installs, with apt-get, every Debian package the project needs to build, run and test.
# Packages already present are skipped, so a prepared machine is not touched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  clang libclang-rt-14-dev
  libssl-dev openssl zlib1g-dev
  libgtest-dev libgmock-dev googletest
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libqt6widgets6 libqt6printsupport6 libqt6test6 libgl-dev
  xvfb xauth
  dosfstools mtools poppler-utils
  fontconfig fonts-dejavu-core
)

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
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
