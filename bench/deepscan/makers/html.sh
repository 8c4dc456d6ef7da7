#!/usr/bin/env bash
# Makes COUNT web pages in OUT_DIR, cycling through the four openings the
# carver knows (half followed by zeros when planted).
# Usage: makers/html.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
openings=('<html>' '<!DOCTYPE html>' '<!-- saved page -->' '<!doctype HTML>')
for i in $(seq 1 "$2"); do
  { printf '%s\n<head><title>p%d</title></head><body>\n' "${openings[$((i % 4))]}" "$i"
    lines $((10 + i % 400)) "$i" | sed 's|^|<p>|; s|$|</p>|'; printf '</body></html>\n'; } > "$(text_name "$1" "$i" html)"
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" html
