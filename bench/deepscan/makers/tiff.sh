#!/usr/bin/env bash
# Makes COUNT TIFFs with ImageMagick in OUT_DIR: both byte orders, no
# compression, LZW, Zip and JPEG, every fifth one three pages, every seventh
# tiled, every eleventh a 16-bit gradient.
# Usage: makers/tiff.sh OUT_DIR COUNT
set -euo pipefail
out=$1
count=$2
for i in $(seq 1 "$count"); do
  w=$((160 + (i * 37) % 240)); h=$((120 + (i * 53) % 180))
  name="$out/$(printf 't%04d' "$i").tiff"
  order=(-endian LSB); if (( i % 2 == 0 )); then order=(-endian MSB); fi
  compressions=(None LZW Zip JPEG)
  compress=(-compress "${compressions[$((i % 4))]}")
  if (( i % 11 == 0 )); then
    convert -size "${w}x${h}" -depth 16 gradient: "${order[@]}" -compress LZW "$name"
  elif (( i % 5 == 0 )); then
    convert -seed "$i" -size "${w}x${h}" plasma:fractal -depth 8 \( +clone -rotate 90 \) \( -clone 0 -negate \) \
      "${order[@]}" "${compress[@]}" "$name"
  elif (( i % 7 == 0 )); then
    convert -seed "$i" -size "${w}x${h}" plasma:fractal -depth 8 -define tiff:tile-geometry=64x64 "${order[@]}" \
      "$name"
  else
    convert -seed "$i" -size "${w}x${h}" plasma:fractal -depth 8 "${order[@]}" "${compress[@]}" "$name"
  fi
done
