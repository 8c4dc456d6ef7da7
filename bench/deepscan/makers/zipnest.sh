#!/usr/bin/env bash
# Makes COUNT layouts of two archives written by the zip tool, as a FAT32
# volume holds them after an ordinary copy: an outer archive in three
# fragments of whole 4096-byte clusters, and an inner archive, whole and
# contiguous, starting exactly where the outer's first fragment ends (see
# zip_nest.py). The inner is counted as "zipnest", the outer as
# "zipnest-outer": only its start can come back.
# Usage: makers/zipnest.sh OUT_DIR COUNT
set -euo pipefail
exec python3 "$(dirname "$0")/zip_nest.py" "$1" "$2"
