#!/usr/bin/env bash
# Makes COUNT KeePass databases (keepassxc-cli, KDBX 3.1) with a few entries
# in OUT_DIR, all marked ".z.": they end before four zero bytes.
# Usage: makers/kdbx.sh OUT_DIR COUNT
set -euo pipefail
for i in $(seq 1 "$2"); do
  db="$1/$(printf 'p%04d' "$i").z.kdbx"
  printf 'pw\npw\n' | keepassxc-cli db-create -q -p -t 100 "$db" > /dev/null
  for entry in $(seq 1 $((1 + i % 5))); do
    printf 'pw\n' | keepassxc-cli add -q -u "user$entry" "$db" "entry $i $entry" > /dev/null
  done
done
