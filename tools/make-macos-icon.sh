#!/usr/bin/env bash
# Makes shell/macos/Quellhafen.icns from the application's SVG icon: Chromium
# (headless) draws the SVG at each size with a transparent background, and
# the PNGs are packed into the icns container (PNG entries, macOS 10.7 and
# later). Run on Linux after the icon changes; the result is committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
svg=$root/shell/gtk/de.quellhafen.app.svg
out=$root/shell/macos/Quellhafen.icns
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

drawing=$(sed -E 's/width="[0-9]+" height="[0-9]+"/width="100%" height="100%"/' "$svg")
for size in 16 32 64 128 256 512 1024; do
  printf '<html><body style="margin:0;background:transparent"><div style="width:%dpx;height:%dpx">%s</div></body></html>' \
    "$size" "$size" "$drawing" >"$work/icon.html"
  chromium --headless=new --no-sandbox --disable-gpu --default-background-color=00000000 --hide-scrollbars \
    --force-device-scale-factor=1 --window-size="$size,$size" --screenshot="$work/$size.png" \
    "file://$work/icon.html" >/dev/null 2>&1
done

python3 - "$work" "$out" <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
# icns entry type -> pixel size of its PNG (points @1x and @2x).
entries = [("icp4", 16), ("ic11", 32), ("icp5", 32), ("ic12", 64), ("ic07", 128),
           ("ic13", 256), ("ic08", 256), ("ic14", 512), ("ic09", 512), ("ic10", 1024)]
body = b""
for kind, size in entries:
    png = open(f"{work}/{size}.png", "rb").read()
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (size, size), kind
    body += kind.encode() + struct.pack(">I", 8 + len(png)) + png
open(out, "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
echo "wrote $out"
