#!/usr/bin/env bash
# Makes COUNT MP3 files with ffmpeg (libmp3lame) in OUT_DIR: ID3v2.3 tags,
# every other one with an ID3v1 tag too.
# Usage: makers/mp3.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_audio_common.sh"
for i in $(seq 1 "$2"); do
  # shellcheck disable=SC2046
  ffmpeg -v error $(tone "$i") -metadata title="tone $i" -c:a libmp3lame -b:a $((64 + 32 * (i % 4)))k \
    -f mp3 -id3v2_version 3 -write_id3v1 $((i % 2)) "$1/$(printf 'a%04d' "$i").mp3"
done
