#!/usr/bin/env bash
# Makes COUNT GIFs with ImageMagick in OUT_DIR: 256 and fewer colours,
# GIF87a, comments, and every fourth one an animation of two frames.
# Usage: makers/gif.sh OUT_DIR COUNT
set -euo pipefail
out=$1
count=$2
for i in $(seq 1 "$count"); do
  w=$((160 + (i * 37) % 400)); h=$((120 + (i * 53) % 300))
  name="$out/$(printf 'g%04d' "$i").gif"
  if (( i % 4 == 0 )); then
    convert -seed "$i" -size "${w}x${h}" plasma:fractal \( +clone -flop \) -delay 10 -loop 0 -colors 128 "$name"
  elif (( i % 4 == 1 )); then
    convert -seed "$i" -size "${w}x${h}" plasma:fractal -colors 256 "GIF87:$name"
  else
    convert -seed "$i" -size "${w}x${h}" plasma:fractal -colors $((16 + i % 240)) -comment "gif $i" "$name"
  fi
done
