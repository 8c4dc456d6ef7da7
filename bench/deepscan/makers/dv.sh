#!/usr/bin/env bash
# Makes COUNT NTSC DV clips (ffmpeg) of 4 to 12 frames in OUT_DIR.
# Usage: makers/dv.sh OUT_DIR COUNT
set -euo pipefail
out=$1; count=$2
for i in $(seq 1 "$count"); do
  frames=$((4 + i % 9))
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=720x480:rate=30000/1001,hue=h=$((i * 7))" -frames:v "$frames" \
    -target ntsc-dv "$out/$(printf 'd%04d' "$i").dv"
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" dv
