#!/usr/bin/env bash
# Makes COUNT BMPs with ImageMagick in OUT_DIR: version 3 and the default
# (version 4/5) headers, 24 bits and 8-bit palettes.
# Usage: makers/bmp.sh OUT_DIR COUNT
set -euo pipefail
out=$1
count=$2
for i in $(seq 1 "$count"); do
  w=$((100 + (i * 37) % 300)); h=$((80 + (i * 53) % 220))
  name="$out/$(printf 'b%04d' "$i").bmp"
  extra=(); if (( i % 3 == 0 )); then extra=(-colors 256 -type Palette); fi
  if (( i % 2 == 0 )); then name="BMP3:$name"; fi
  convert -seed "$i" -size "${w}x${h}" plasma:fractal -depth 8 "${extra[@]}" "$name"
done
