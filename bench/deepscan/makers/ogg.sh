#!/usr/bin/env bash
# Makes COUNT .ogg files in OUT_DIR (see ../make_media.sh).
# Usage: makers/ogg.sh OUT_DIR COUNT
exec "$(dirname "$0")/../make_media.sh" ogg "$@"
