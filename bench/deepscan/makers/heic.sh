#!/usr/bin/env bash
# Makes COUNT .heic files in OUT_DIR (see ../make_media.sh).
# Usage: makers/heic.sh OUT_DIR COUNT
exec "$(dirname "$0")/../make_media.sh" heic "$@"
