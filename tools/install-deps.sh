#!/usr/bin/env bash
# Installs what building and testing need (as root on Debian 12): the Debian
# packages named in tools/deps/*.list (one a line, '#' starts a comment), then
# each tools/deps/*.sh step (npm packages and the like; each is idempotent).
# Skips apt entirely when everything is already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t packages < <(cat "$root"/tools/deps/*.list | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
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
for step in "$root"/tools/deps/*.sh; do
  [ -e "$step" ] || continue
  bash "$step"
done
