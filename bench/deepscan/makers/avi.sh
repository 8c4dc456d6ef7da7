#!/usr/bin/env bash
# Makes COUNT .avi files in OUT_DIR (see ../make_media.sh).
# Usage: makers/avi.sh OUT_DIR COUNT
exec "$(dirname "$0")/../make_media.sh" avi "$@"
