#!/usr/bin/env bash
# Makes COUNT PDFs in OUT_DIR: ghostscript (pdfwrite) of one to six pages of
# text, every other one linearised by qpdf. Half are marked ".z." (followed
# by zeros to the end of their block), half are followed by random bytes.
# Where LibreOffice is installed (it is too heavy for the test machines, so
# only then), a quarter as many again are its PDF exports of text documents
# and of HTML pages with a picture, all made by one LibreOffice run.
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
if command -v libreoffice > /dev/null; then
  mkdir -p "$tmp/lo" "$tmp/lo-pdf"
  for i in $(seq 1 $(( (count + 3) / 4 ))); do
    if (( i % 2 )); then
      lines $((40 + 60 * i)) "$i" > "$tmp/lo/lo$i.txt"
    else
      convert -size $((80 + i))x60 -seed "$i" plasma:fractal "$tmp/lo/pic$i.png"
      { printf '<html><body><h1>Page %d</h1><img src="pic%d.png">\n' "$i" "$i"
        lines $((10 + 20 * i)) "$i" | sed 's|.*|<p>&</p>|'; printf '</body></html>\n'; } > "$tmp/lo/lo$i.html"
    fi
  done
  (cd "$tmp/lo" && libreoffice --headless --convert-to pdf --outdir "$tmp/lo-pdf" lo*.txt lo*.html > /dev/null 2>&1)
  for made in "$tmp/lo-pdf"/*.pdf; do
    i=$(basename "$made" .pdf); i=${i#lo}
    mv "$made" "$(text_name "$out" $((10000 + i)) pdf | sed 's|/t1|/lo|')"
  done
fi
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" pdf
