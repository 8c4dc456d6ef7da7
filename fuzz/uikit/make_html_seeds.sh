#!/usr/bin/env bash
# Writes the drawer's seeds into FOLDER: every text of the string table (the
# texts the message box shows) and every committed sample of html_seeds.
# Usage: fuzz/uikit/make_html_seeds.sh FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
cp "$here"/html_seeds/* "$out"/
grep -v '^#' "$here/../../common/text/ui_strings.tsv" | while IFS=$'\t' read -r id text; do
  [ -n "$id" ] || continue
  printf '%b' "${text//\\\\/\\\\\\\\}" >"$out/string-$id"
done
echo "$(ls "$out" | wc -l) seeds in $out"
