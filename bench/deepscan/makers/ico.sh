#!/usr/bin/env bash
# Makes COUNT icons with ImageMagick in OUT_DIR, each holding several sizes
# (16 to 128 or 256 pixels).
# Usage: makers/ico.sh OUT_DIR COUNT
set -euo pipefail
out=$1
count=$2
for i in $(seq 1 "$count"); do
  sizes=16,32,48; if (( i % 2 == 0 )); then sizes=16,32,48,128; fi
  if (( i % 5 == 0 )); then sizes=16,32,48,256; fi
  convert -seed "$i" -size 256x256 plasma:fractal -define "icon:auto-resize=$sizes" "$out/$(printf 'i%04d' "$i").ico"
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" ico
