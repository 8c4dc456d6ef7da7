#!/usr/bin/env bash
# Makes COUNT .webm files in OUT_DIR (see ../make_media.sh).
# Usage: makers/webm.sh OUT_DIR COUNT
exec "$(dirname "$0")/../make_media.sh" webm "$@"
