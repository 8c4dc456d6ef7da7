#!/usr/bin/env bash
# Makes COUNT MPEG transport streams (ffmpeg, MPEG-2 video) of 1 to 3 s in OUT_DIR.
# Usage: makers/ts.sh OUT_DIR COUNT
set -euo pipefail
out=$1; count=$2
for i in $(seq 1 "$count"); do
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25:duration=$((1 + i % 3)),hue=h=$((i * 7))" \
    -c:v mpeg2video -f mpegts "$out/$(printf 't%04d' "$i").ts"
done
