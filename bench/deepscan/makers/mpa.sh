#!/usr/bin/env bash
# Makes COUNT untagged MPEG audio streams with ffmpeg in OUT_DIR: layer II
# (mp2) and layer III without an ID3v2 tag.
# Usage: makers/mpa.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_audio_common.sh"
for i in $(seq 1 "$2"); do
  if (( i % 2 )); then codec=(-c:a mp2 -f mp2); else codec=(-c:a libmp3lame -f mp3 -id3v2_version 0 -write_xing 0); fi
  # shellcheck disable=SC2046
  ffmpeg -v error $(tone "$i") "${codec[@]}" "$1/$(printf 'm%04d' "$i").mpa"
done
