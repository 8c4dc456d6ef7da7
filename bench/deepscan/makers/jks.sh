#!/usr/bin/env bash
# Makes COUNT Java key stores (keytool -storetype JKS, one to three keys) in
# OUT_DIR, all marked ".z.": a key store ends before four zero bytes, as the
# rest of a file system block holds. Usage: makers/jks.sh OUT_DIR COUNT
set -euo pipefail
for i in $(seq 1 "$2"); do
  store="$1/$(printf 'k%04d' "$i").z.jks"
  for key in $(seq 1 $((1 + i % 3))); do
    keytool -genkeypair -storetype JKS -keystore "$store" -storepass changeit -keypass changeit \
      -alias "key$key" -keyalg RSA -keysize 1024 -dname "CN=Bench $i $key" -validity 30 > /dev/null 2>&1
  done
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" jks
