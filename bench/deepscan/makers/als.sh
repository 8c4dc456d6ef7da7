#!/usr/bin/env bash
# Makes COUNT Ableton sets' gzip form (`gzip -n`: no name, time 0) of 64 KiB
# to 1 MiB of varied data in OUT_DIR, all marked ".z.": the size field's zero
# top byte and the zeros after it end the file. The data is never under
# 64 KiB: there the size field ends with two zero bytes, of which the carver's
# rule (1 byte into four zero bytes) keeps one.
# Usage: makers/als.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
data=$(mktemp)
trap 'rm -f "$data"' EXIT
for i in $(seq 1 "$2"); do
  size=$((65536 + i * 7919 % 983040))
  lines $((size / 200)) "$i" > "$data"  # about a third of the size
  head -c $((size - $(stat -c %s "$data"))) /dev/urandom >> "$data"
  gzip -n < "$data" > "$1/$(printf 'a%04d' "$i").z.als"
done
