#!/usr/bin/env bash
# Installs playwright-core for the page tests and benchmark into
# tests/page/node_modules, exactly as package-lock.json pins it. Skips the
# install when the pinned version is already there.
set -euo pipefail
# The machine's Node may bring its own npm (a packaged Node that conflicts with
# Debian's npm package); only install Debian's npm when there is none.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
dir=$(cd "$(dirname "$0")/../../tests/page" && pwd)
want=$(node -e 'console.log(require(process.argv[1]).packages["node_modules/playwright-core"].version)' "$dir/package-lock.json")
have=$(node -e 'try{console.log(require(process.argv[1]).version)}catch{console.log("")}' "$dir/node_modules/playwright-core/package.json")
if [ "$want" != "$have" ]; then
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
