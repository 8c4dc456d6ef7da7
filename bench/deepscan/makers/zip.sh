#!/usr/bin/env bash
# Makes COUNT .zip files in OUT_DIR (see zip_family.py for their shapes).
# Usage: makers/zip.sh OUT_DIR COUNT
set -euo pipefail
exec python3 "$(dirname "$0")/zip_family.py" zip "$1" "$2"
