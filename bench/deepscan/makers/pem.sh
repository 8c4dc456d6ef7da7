#!/usr/bin/env bash
# Makes COUNT RSA private keys in the traditional PEM form (openssl genrsa
# -traditional) in OUT_DIR; counted under their last extension, "pem".
# Usage: makers/pem.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
for i in $(seq 1 "$2"); do
  openssl genrsa -traditional -out "$(text_name "$1" "$i" rsa.pem)" $((1024 + 512 * (i % 3))) 2> /dev/null
done
