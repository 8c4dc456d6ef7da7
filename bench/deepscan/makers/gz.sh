#!/usr/bin/env bash
# Makes COUNT variants of the gz shapes the tool-type samples name, in OUT_DIR.
# Usage: makers/gz.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$2" gz
