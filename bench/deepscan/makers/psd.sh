#!/usr/bin/env bash
# Makes COUNT Photoshop documents with ImageMagick in OUT_DIR: raw and RLE,
# 8 and 16 bits, every third one with layers.
# Usage: makers/psd.sh OUT_DIR COUNT
set -euo pipefail
out=$1
count=$2
for i in $(seq 1 "$count"); do
  w=$((100 + (i * 37) % 160)); h=$((80 + (i * 53) % 120))
  compress=(-compress RLE); if (( i % 2 == 0 )); then compress=(-compress None); fi
  depth=(-depth 8); if (( i % 5 == 0 && i % 3 != 0 )); then depth=(-depth 16); fi
  name="$out/$(printf 's%04d' "$i").psd"
  if (( i % 3 == 0 )); then
    convert -seed "$i" -size "${w}x${h}" plasma:fractal \( +clone -flop \) \( -clone 0 -negate \) "${depth[@]}" \
      "${compress[@]}" "$name"
  else
    convert -seed "$i" -size "${w}x${h}" plasma:fractal "${depth[@]}" "${compress[@]}" "$name"
  fi
done
