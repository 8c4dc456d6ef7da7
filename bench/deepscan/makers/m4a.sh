#!/usr/bin/env bash
# Makes COUNT .m4a files in OUT_DIR (see ../make_media.sh).
# Usage: makers/m4a.sh OUT_DIR COUNT
exec "$(dirname "$0")/../make_media.sh" m4a "$@"
