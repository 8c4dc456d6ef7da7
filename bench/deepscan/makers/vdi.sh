#!/usr/bin/env bash
# Makes COUNT fixed-size VirtualBox images (qemu-img) of 1 to 3 MiB in OUT_DIR,
# their disk area filled with random bytes.
# Usage: makers/vdi.sh OUT_DIR COUNT
set -euo pipefail
out=$1; count=$2; tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for i in $(seq 1 "$count"); do
  mib=$((1 + i % 3))
  head -c $((mib << 20)) /dev/urandom > "$tmp/disk.raw"
  qemu-img convert -q -f raw -O vdi -o static=on "$tmp/disk.raw" "$out/$(printf 'v%04d' "$i").vdi"
done
