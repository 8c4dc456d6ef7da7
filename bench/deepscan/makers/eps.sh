#!/usr/bin/env bash
# Makes COUNT encapsulated PostScript pictures in OUT_DIR.
# Usage: makers/eps.sh OUT_DIR COUNT
# The hand-written ones carry no %%EOF nor any other mark of their end (an
# EPS file needs only its first line and %%BoundingBox): a carve of one
# runs to the first zero byte, so those the image does not follow with
# zeros (no ".z." in the name, see _text_common.sh) come back whole with
# the random bytes up to that zero, not intact. The tool-made ones end at
# their %%EOF line, or where their DOS EPS header says (ImageMagick EPT).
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
