#!/usr/bin/env bash
# Makes COUNT FLAC files with ffmpeg in OUT_DIR (with seek tables; every
# third 24-bit). Their carved size is an estimate: a file counts as found
# when the carved file begins with it.
# Usage: makers/flac.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_audio_common.sh"
for i in $(seq 1 "$2"); do
  fmt=(); if (( i % 3 == 0 )); then fmt=(-sample_fmt s32 -bits_per_raw_sample 24); fi
  # shellcheck disable=SC2046
  ffmpeg -v error $(tone "$i") -c:a flac "${fmt[@]}" "$1/$(printf 'l%04d' "$i").flac"
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" flac
