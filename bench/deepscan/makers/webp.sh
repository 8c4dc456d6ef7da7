#!/usr/bin/env bash
# Makes COUNT .webp files in OUT_DIR (see ../make_media.sh).
# Usage: makers/webp.sh OUT_DIR COUNT
exec "$(dirname "$0")/../make_media.sh" webp "$@"
