#!/usr/bin/env bash
# Makes COUNT rich-text files in OUT_DIR (half followed by zeros when planted).
# Usage: makers/rtf.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
for i in $(seq 1 "$2"); do
  { printf '{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\n'; lines $((20 + i % 300)) "$i" | sed 's/$/\\par/'; printf '}\n'; } \
    > "$(text_name "$1" "$i" rtf)"
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" rtf
