#!/usr/bin/env bash
# Makes COUNT .xlsx files in OUT_DIR (see zip_family.py for their shapes).
# Usage: makers/xlsx.sh OUT_DIR COUNT
set -euo pipefail
exec python3 "$(dirname "$0")/zip_family.py" xlsx "$1" "$2"
