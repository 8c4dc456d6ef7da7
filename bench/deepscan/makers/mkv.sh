#!/usr/bin/env bash
# Makes COUNT .mkv files in OUT_DIR (see ../make_media.sh).
# Usage: makers/mkv.sh OUT_DIR COUNT
exec "$(dirname "$0")/../make_media.sh" mkv "$@"
