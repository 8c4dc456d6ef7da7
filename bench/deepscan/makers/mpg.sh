#!/usr/bin/env bash
# Makes COUNT MPEG program streams (ffmpeg): MPEG-1 system streams and VOBs
# with MPEG-2 video, 1 to 3 s each, in OUT_DIR.
# Usage: makers/mpg.sh OUT_DIR COUNT
set -euo pipefail
out=$1; count=$2
for i in $(seq 1 "$count"); do
  if (( i % 2 )); then codec=(-c:v mpeg1video -f mpeg); else codec=(-c:v mpeg2video -f vob); fi
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25:duration=$((1 + i % 3)),hue=h=$((i * 7))" \
    "${codec[@]}" "$out/$(printf 'g%04d' "$i").mpg"
done
