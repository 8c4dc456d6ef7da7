#!/usr/bin/env bash
# Makes COUNT JPEGs with ImageMagick in OUT_DIR: plasma pictures of varied
# sizes and qualities, every third one progressive.
# Usage: makers/jpg.sh OUT_DIR COUNT
set -euo pipefail
out=$1
count=$2
for i in $(seq 1 "$count"); do
  w=$((320 + (i * 37) % 1400)); h=$((240 + (i * 53) % 1000))
  extra=()
  if (( i % 3 == 0 )); then extra=(-interlace Plane); fi
  convert -seed "$i" -size "${w}x${h}" plasma:fractal "${extra[@]}" -quality $((60 + i % 35)) \
    "$out/$(printf 'p%04d' "$i").jpg"
done
