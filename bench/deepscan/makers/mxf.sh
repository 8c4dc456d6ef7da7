#!/usr/bin/env bash
# Makes COUNT MXF files (ffmpeg, MPEG-2 video, OP1a) of 1 to 3 s in OUT_DIR.
# Usage: makers/mxf.sh OUT_DIR COUNT
set -euo pipefail
out=$1; count=$2
for i in $(seq 1 "$count"); do
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25:duration=$((1 + i % 3))" \
    -c:v mpeg2video -f mxf "$out/$(printf 'f%04d' "$i").mxf"
done
