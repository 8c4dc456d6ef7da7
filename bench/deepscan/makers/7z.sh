#!/usr/bin/env bash
# Makes COUNT 7z archives (p7zip) of varied random and text contents in OUT_DIR.
# Usage: makers/7z.sh OUT_DIR COUNT
set -euo pipefail
out=$1; count=$2; tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for i in $(seq 1 "$count"); do
  head -c $((2000 + i * 97 % 60000)) /dev/urandom > "$tmp/r.bin"; seq 1 $((i * 31 % 5000 + 10)) > "$tmp/t.txt"
  (cd "$tmp" && 7z a -bd "$out/$(printf 'a%04d' "$i").7z" r.bin t.txt > /dev/null)
done
