#!/usr/bin/env python3
"""Writes the tool-made document samples of the deep-scan tests into OUT_DIR,
named "<label>.<extension the carver must report>":
- a DjVu page by cjb2 (djvulibre-bin) from a generated bitmap;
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

    data = random.Random(24).randbytes(70000)
    with open(os.path.join(OUT, "gzip.als"), "wb") as f:
        f.write(subprocess.run(["gzip", "-n", "-c"], input=data, check=True, stdout=subprocess.PIPE).stdout)

for name in ("keepassxc.kdbx", "keytool.jks"):
    shutil.copy(os.path.join(HERE, "documents", name), os.path.join(OUT, name))
