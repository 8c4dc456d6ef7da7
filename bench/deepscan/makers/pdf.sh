#!/usr/bin/env bash
# Makes COUNT PDFs in OUT_DIR: ghostscript (pdfwrite) of one to six pages of
# text, every other one linearised by qpdf. Half are marked ".z." (followed
# by zeros to the end of their block), half are followed by random bytes.
# Usage: makers/pdf.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
out=$1; count=$2; tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for i in $(seq 1 "$count"); do
  { printf '%%!PS\n/Helvetica findfont 10 scalefont setfont\n'
    for page in $(seq 1 $((1 + i % 6))); do
      lines $((20 + i % 50)) "$i$page" | awk '{printf "40 %d moveto (%s) show\n", 780 - NR * 12, $0}'
      printf 'showpage\n'
    done; } > "$tmp/p.ps"
  name=$(text_name "$out" "$i" pdf)
  if (( i % 4 < 2 )); then
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$tmp/p.pdf" "$tmp/p.ps"
    qpdf --linearize "$tmp/p.pdf" "$name"
  else
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$name" "$tmp/p.ps"
  fi
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" pdf
