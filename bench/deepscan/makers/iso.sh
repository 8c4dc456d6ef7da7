#!/usr/bin/env bash
# Makes COUNT ISO 9660 images (genisoimage) of a few small files in OUT_DIR.
# Usage: makers/iso.sh OUT_DIR COUNT
set -euo pipefail
out=$1; count=$2; tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for i in $(seq 1 "$count"); do
  rm -rf "$tmp/d"; mkdir -p "$tmp/d"
  head -c $((2000 + i * 97 % 60000)) /dev/urandom > "$tmp/d/r.bin"; seq 1 $((i * 31 % 5000 + 10)) > "$tmp/d/t.txt"
  genisoimage -quiet -o "$out/$(printf 'i%04d' "$i").iso" "$tmp/d"
done
