#!/usr/bin/env bash
# Makes COUNT Ableton sets' gzip form (`gzip -n`: no name, time 0) of 64 KiB
# to 1 MiB of varied data in OUT_DIR, all marked ".z.": the size field's zero
# top byte and the zeros after it end the file.
# Usage: makers/als.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
for i in $(seq 1 "$2"); do
  size=$((65536 + i * 7919 % 983040))
  { lines $((size / 200)) "$i"; head -c $((size / 2)) /dev/urandom; } | head -c "$size" | gzip -n > "$1/$(printf 'a%04d' "$i").z.als"
done
