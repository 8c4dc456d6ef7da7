#!/usr/bin/env bash
# Makes COUNT PostScript programs in OUT_DIR ("%!PS-Adobe-3.0", no EPSF).
# Usage: makers/ps.sh OUT_DIR COUNT
# The hand-written ones carry no %%EOF nor any other mark of their end: a
# carve of one runs to the first zero byte, so those the image does not
# follow with zeros (no ".z." in the name, see _text_common.sh) come back
# whole with the random bytes up to that zero, not intact. The tool-made
# ones end at their %%EOF line (mutool's zero bytes of raw image data
# before it are its own).
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
for i in $(seq 1 "$2"); do
  { printf '%%!PS-Adobe-3.0\n%%%%Pages: 1\n/Times-Roman findfont 12 scalefont setfont\n'
    lines $((10 + i % 200)) "$i" | awk '{printf "72 %d moveto (%s) show\n", 700 - NR % 600, $0}'; printf 'showpage\n'; } \
    > "$(text_name "$1" "$i" ps)"
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" ps
