#!/usr/bin/env bash
# Installs what the application needs (as root on Debian 12), builds a Release
# in build/release and starts QuellhafenApp on the current display. Arguments
# are passed to the application (GTK options such as --display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show the application on; run it under Xvfb with: xvfb-run -a tools/run-app.sh" >&2
  exit 1
fi
"$root/tools/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target QuellhafenApp
app="$build/bin/QuellhafenApp"
# GTK, WebKitGTK and the Secret Service talk over the D-Bus session bus; give
# the application one when the login session has none.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  exec dbus-run-session -- "$app" "$@"
fi
exec "$app" "$@"
