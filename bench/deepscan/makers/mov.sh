#!/usr/bin/env bash
# Makes COUNT .mov files in OUT_DIR (see ../make_media.sh).
# Usage: makers/mov.sh OUT_DIR COUNT
exec "$(dirname "$0")/../make_media.sh" mov "$@"
