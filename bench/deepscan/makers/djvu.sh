#!/usr/bin/env bash
# Makes COUNT DjVu pages (cjb2, djvulibre-bin) of varied generated bitmaps in
# OUT_DIR; half marked ".z.". Usage: makers/djvu.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for i in $(seq 1 "$2"); do
  python3 -c "
import random,sys
r=random.Random($i); w,h=200+$i%400,150+$i%300
print('P1\n%d %d' % (w,h))
for y in range(h): print(' '.join('1' if r.random()<0.3 else '0' for x in range(w)))" > "$tmp/p.pbm"
  cjb2 "$tmp/p.pbm" "$(text_name "$1" "$i" djvu)"
done
