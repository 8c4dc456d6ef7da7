#!/usr/bin/env bash
# Makes COUNT .odt files in OUT_DIR (see zip_family.py for their shapes).
# Usage: makers/odt.sh OUT_DIR COUNT
set -euo pipefail
exec python3 "$(dirname "$0")/zip_family.py" odt "$1" "$2"
