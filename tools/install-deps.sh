#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need (as root).
# Skips apt entirely when everything is already there.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config git
  libre2-dev libicu-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-19 libclang-rt-19-dev clang-format
  python3 libpython3.11-testsuite
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
