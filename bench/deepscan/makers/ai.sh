#!/usr/bin/env bash
# Makes COUNT Illustrator files (PDFs whose first object names Adobe
# Illustrator as their creator) of varied line art in OUT_DIR; half marked
# ".z.". Usage: makers/ai.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
for i in $(seq 1 "$2"); do
  python3 - "$(text_name "$1" "$i" ai)" "$i" <<'PY'
import random, sys
path, seed = sys.argv[1], int(sys.argv[2])
r = random.Random(seed)
content = b"".join(b"%d %d m %d %d l S\n" % tuple(r.randrange(800) for _ in range(4)) for _ in range(200 + seed * 37 % 3000))
objects = [b"<< /Creator (Adobe Illustrator 27.%d) >>" % (seed % 10), b"<< /Type /Catalog /Pages 3 0 R >>",
           b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>",
           b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
out, offsets = b"%PDF-1.6\n", []
for n, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 6\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size 6 /Root 2 0 R /Info 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
open(path, "wb").write(out)
PY
done
