#!/usr/bin/env bash
# Makes COUNT variants of 192-byte-packet transport streams as ffmpeg writes
# them (-mpegts_m2ts_mode 1: h264 with AC-3, MPEG-2 video with MP2), in OUT_DIR.
# ffmpeg writes no registration mark.
# Usage: makers/m2ts.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$2" m2ts
