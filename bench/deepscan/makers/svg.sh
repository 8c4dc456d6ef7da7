#!/usr/bin/env bash
# Makes COUNT SVG pictures (XML with the SVG namespace) in OUT_DIR.
# Usage: makers/svg.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
for i in $(seq 1 "$2"); do
  { printf '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="100">\n' "$i"
    for j in $(seq 1 $((5 + i % 200))); do printf '<rect x="%d" y="%d" width="3" height="4"/>\n' "$j" "$i"; done
    printf '</svg>\n'; } > "$(text_name "$1" "$i" svg)"
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" svg
