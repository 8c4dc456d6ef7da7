#!/usr/bin/env bash
# Makes COUNT AIFF recordings with ffmpeg, every third an AIFF-C by sox, in OUT_DIR.
# Usage: makers/aif.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_audio_common.sh"
for i in $(seq 1 "$2"); do
  out="$1/$(printf 'f%04d' "$i").aif"
  # shellcheck disable=SC2046
  ffmpeg -v error $(tone "$i") -f aiff "$out"
  if (( i % 3 == 0 )); then sox "$out" -t aifc "$out.c" && mv "$out.c" "$out"; fi
done
