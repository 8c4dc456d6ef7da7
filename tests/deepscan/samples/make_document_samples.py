#!/usr/bin/env python3
"""Writes the tool-made document samples of the deep-scan tests into OUT_DIR,
named "<label>.<extension the carver must report>":
- a DjVu page by cjb2 (djvulibre-bin) from a generated bitmap;
- PDFs by ghostscript (pdfwrite), the same linearised by `qpdf --linearize`,
  one with an incremental update appended (as an editor saves it), and an
  Illustrator-made one (its Creator in its first object, written here);
- an Ableton Live set's gzip form by `gzip -n` (no name, time 0), of 70 000
  random bytes: its size field ends with one zero byte;
- made once and committed, so the tests need neither a password manager nor
  a Java runtime: documents/keepassxc.kdbx by `keepassxc-cli db-create -p`
  (which writes KDBX 3.1), and documents/keytool.jks by `keytool -genkeypair
  -storetype JKS -keystore keytool.jks -storepass changeit -keypass changeit
  -alias sample -keyalg RSA -keysize 1024 -dname CN=Sample -validity 30`.
Usage: make_document_samples.py OUT_DIR"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

OUT = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
os.makedirs(OUT, exist_ok=True)

with tempfile.TemporaryDirectory() as work:
    # A 200 x 120 bitmap with a few bars, as plain PBM.
    pbm = os.path.join(work, "page.pbm")
    rows = []
    for y in range(120):
        rows.append(" ".join("1" if (x // 10 + y // 12) % 3 == 0 else "0" for x in range(200)))
    with open(pbm, "w") as f:
        f.write("P1\n200 120\n" + "\n".join(rows) + "\n")
    subprocess.run(["cjb2", pbm, os.path.join(OUT, "cjb2.djvu")], check=True)

    ps = os.path.join(work, "pages.ps")
    with open(ps, "w") as f:
        f.write("%!PS\n/Helvetica findfont 9 scalefont setfont\n")
        for page in range(3):
            for line in range(70):
                f.write("40 %d moveto (Page %d line %d: recovered text for the carver tests) show\n"
                        % (780 - line * 10, page, line))
            f.write("showpage\n")
    plain = os.path.join(OUT, "ghostscript.pdf")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dCompressPages=false",
                    "-o", plain, ps], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["qpdf", "--linearize", plain, os.path.join(OUT, "qpdf-linearized.pdf")], check=True)
    with open(plain, "rb") as f:
        first = f.read()
    # An update: a new Info object and an xref section after the first %%EOF.
    xref = first.rindex(b"startxref")
    info = b"99 0 obj\n<< /Title (Updated) >>\nendobj\n"
    update = info + (b"xref\n99 1\n%010d 00000 n \ntrailer\n<< /Size 100 /Root %s /Prev %d >>\nstartxref\n%d\n"
                     b"%%%%EOF\n" % (len(first), re.search(rb"/Root (\d+ \d+ R)", first).group(1),
                                      int(first[xref + 10:].split()[0]), len(first) + len(info)))
    with open(os.path.join(OUT, "incremental.pdf"), "wb") as f:
        f.write(first + update)
    data = random.Random(24).randbytes(70000)
    with open(os.path.join(OUT, "gzip.als"), "wb") as f:
        f.write(subprocess.run(["gzip", "-n", "-c"], input=data, check=True, stdout=subprocess.PIPE).stdout)

def illustrator_pdf(path):
    # A one-page PDF whose Info object, first in the file, names Illustrator.
    objects = [b"<< /Creator (Adobe Illustrator 27.0) /Producer (Adobe PDF library 16.07) >>",
               b"<< /Type /Catalog /Pages 3 0 R >>",
               b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>"]
    content = b"".join(b"%d %d m %d %d l S\n" % (i, i * 2 % 700, 600 - i, 790 - i) for i in range(0, 560, 2))
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    out = b"%PDF-1.6\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 2 0 R /Info 1 0 R >>\nstartxref\n%d\n%%%%EOF\r\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


illustrator_pdf(os.path.join(OUT, "illustrator.ai"))

for name in ("keepassxc.kdbx", "keytool.jks"):
    shutil.copy(os.path.join(HERE, "documents", name), os.path.join(OUT, name))
