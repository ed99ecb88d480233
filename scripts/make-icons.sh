#!/bin/sh
# Draws Dunmar's icons (a pale hill fort on a dusk-blue tile) and writes the
# bundle files and the raw 32x32 RGBA pixels of the default window icon.
# Needs ImageMagick and python3. Output is committed; rerun after a change.
set -eu
cd "$(dirname "$0")/../icons"

draw() { # size output
  s=$1
  convert -size "${s}x${s}" xc:none \
    -fill '#1d3557' -draw "roundrectangle 0,0 $((s-1)),$((s-1)) $((s/6)),$((s/6))" \
    -fill '#a8dadc' -draw "ellipse $((s/2)),$((s*11/16)) $((s*3/8)),$((s*5/16)) 180,360" \
    -fill '#f1faee' -draw "rectangle $((s*3/8)),$((s*5/16)) $((s*5/8)),$((s*11/16))" \
    -fill '#1d3557' -draw "rectangle $((s*7/16)),$((s*1/2)) $((s*9/16)),$((s*11/16))" \
    -fill '#e63946' -draw "rectangle $((s*15/32)),$((s*3/16)) $((s*17/32)),$((s*5/16))" \
    -strip -define png:exclude-chunks=date,time "$2"
}

draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
draw 512 icon-512.png
convert 32x32.png -depth 8 rgba:32x32.rgba
convert 32x32.png 128x128.png 128x128@2x.png -strip icon.ico

python3 - <<'PY'
import struct
entries = [(b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png"), (b"ic09", "icon-512.png")]
body = b""
for kind, name in entries:
    data = open(name, "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
rm -f icon-512.png
