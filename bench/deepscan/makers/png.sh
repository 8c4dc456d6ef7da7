#!/usr/bin/env bash
# Makes COUNT PNGs with ImageMagick in OUT_DIR: plasma pictures of varied
# sizes, 8 and 16 bits, every other one with a text chunk.
# Usage: makers/png.sh OUT_DIR COUNT
set -euo pipefail
out=$1
count=$2
for i in $(seq 1 "$count"); do
  w=$((160 + (i * 37) % 400)); h=$((120 + (i * 53) % 300))
  extra=(-depth 8); if (( i % 3 == 0 )); then extra=(-depth 16); w=$((w / 2)); h=$((h / 2)); fi
  if (( i % 2 == 0 )); then extra+=(-set comment "picture $i"); fi
  convert -seed "$i" -size "${w}x${h}" plasma:fractal "${extra[@]}" "$out/$(printf 'n%04d' "$i").png"
done
