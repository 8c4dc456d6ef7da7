#!/usr/bin/env bash
# Makes COUNT encapsulated PostScript pictures in OUT_DIR.
# Usage: makers/eps.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
for i in $(seq 1 "$2"); do
  { printf '%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 %d 100\n' $((100 + i))
    for j in $(seq 1 $((10 + i % 200))); do printf '%d %d moveto %d 0 rlineto stroke\n' "$j" "$i" "$j"; done; } \
    > "$(text_name "$1" "$i" eps)"
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" eps
