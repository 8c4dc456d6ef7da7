#!/usr/bin/env bash
# Makes COUNT xz-compressed tar archives (CRC64, the default) in OUT_DIR.
# Usage: makers/tar.xz.sh OUT_DIR COUNT
set -euo pipefail
out=$1; count=$2; tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for i in $(seq 1 "$count"); do
  head -c $((2000 + i * 97 % 60000)) /dev/urandom > "$tmp/r.bin"; seq 1 $((i * 31 % 5000 + 10)) > "$tmp/t.txt"
  tar cf - -C "$tmp" r.bin t.txt | xz -c > "$out/$(printf 'x%04d' "$i").tar.xz"
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" tar.xz
