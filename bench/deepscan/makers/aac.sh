#!/usr/bin/env bash
# Makes COUNT AAC streams in ADTS framing with ffmpeg in OUT_DIR.
# Usage: makers/aac.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_audio_common.sh"
for i in $(seq 1 "$2"); do
  # shellcheck disable=SC2046
  ffmpeg -v error $(tone "$i") -c:a aac -f adts "$1/$(printf 'c%04d' "$i").aac"
done
