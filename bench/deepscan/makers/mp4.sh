#!/usr/bin/env bash
# Makes COUNT .mp4 files in OUT_DIR (see ../make_media.sh).
# Usage: makers/mp4.sh OUT_DIR COUNT
exec "$(dirname "$0")/../make_media.sh" mp4 "$@"
