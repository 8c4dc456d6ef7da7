#!/usr/bin/env bash
# Makes COUNT .docx files in OUT_DIR (see zip_family.py for their shapes).
# Usage: makers/docx.sh OUT_DIR COUNT
set -euo pipefail
exec python3 "$(dirname "$0")/zip_family.py" docx "$1" "$2"
