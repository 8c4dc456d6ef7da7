#!/usr/bin/env bash
# Makes COUNT .wav files in OUT_DIR (see ../make_media.sh).
# Usage: makers/wav.sh OUT_DIR COUNT
exec "$(dirname "$0")/../make_media.sh" wav "$@"
