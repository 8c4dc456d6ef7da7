#!/usr/bin/env bash
# Makes COUNT 192-byte-packet transport streams (ffmpeg m2ts mode) in OUT_DIR,
# with the "HDMV" registration mark written into the second packet, where
# Blu-ray streams carry it in their program map.
# Usage: makers/m2ts.sh OUT_DIR COUNT
set -euo pipefail
out=$1; count=$2
for i in $(seq 1 "$count"); do
  f="$out/$(printf 'm%04d' "$i").m2ts"
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25:duration=$((1 + i % 3))" \
    -c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1 "$f"
  printf 'HDMV' | dd of="$f" bs=1 seek=$((207 + i % 40)) conv=notrunc status=none
done
