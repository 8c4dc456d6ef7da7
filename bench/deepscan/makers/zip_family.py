#!/usr/bin/env python3
"""Makes COUNT files of one ZIP-family TYPE in OUT_DIR for the deep-scan
benchmark (the zip.sh, docx.sh, xlsx.sh and odt.sh makers call it):
  zip   the zip tool, and python3 zipfile plain, streamed (as to a pipe: flag
        bit 3 and data descriptors) and stored, in turn;
  docx, xlsx, odt  python3 zipfile with the members of real documents,
        deflated, every other one streamed (with data descriptors).
Sizes vary from a few KiB to about 300 KiB; contents are text and random
bytes, so some members compress and some do not.
Usage: zip_family.py TYPE OUT_DIR COUNT"""
import io
import os
import random
import subprocess
import sys
import tempfile
import zipfile

kind, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
WORDS = "recover sector archive member block header lost found file table sheet page text".split()


class Pipe(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def text(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n)).encode()


def noise(rng, n):
    return rng.randbytes(n)


def write_zip(members, streamed, compression=zipfile.ZIP_DEFLATED, first_stored=None):
    target = Pipe() if streamed else io.BytesIO()
    with zipfile.ZipFile(target, "w", compression) as z:
        if first_stored:
            z.writestr(zipfile.ZipInfo(first_stored[0]), first_stored[1], compress_type=zipfile.ZIP_STORED)
        for name, data in members:
            z.writestr(name, data)
    return bytes(target.data) if streamed else target.getvalue()


def plain_members(rng):
    members = []
    for j in range(rng.randint(2, 12)):
        if rng.random() < 0.4:
            members.append((f"data/blob{j}.bin", noise(rng, rng.randint(100, 40000))))
        else:
            members.append((f"text/part{j}.txt", text(rng, rng.randint(50, 20000))))
    return members


def office(rng, kind):
    core = [("_rels/.rels", text(rng, 40)), ("docProps/core.xml", text(rng, 60)), ("docProps/app.xml", text(rng, 50))]
    if kind == "docx":
        parts = [("word/document.xml", text(rng, rng.randint(500, 30000))), ("word/styles.xml", text(rng, 2000)),
                 ("word/media/image1.png", noise(rng, rng.randint(0, 60000)))]
    else:
        parts = [("xl/workbook.xml", text(rng, 300)), ("xl/styles.xml", text(rng, 1500)),
                 ("xl/sharedStrings.xml", text(rng, rng.randint(100, 8000)))]
        parts += [(f"xl/worksheets/sheet{s}.xml", text(rng, rng.randint(300, 15000))) for s in range(1, rng.randint(2, 5))]
    return [("[Content_Types].xml", text(rng, 80))] + core + parts


for i in range(1, count + 1):
    rng = random.Random(f"{kind}-{i}")
    path = os.path.join(out, f"{kind}{i:04d}.{kind}")
    if kind == "zip":
        style = i % 4
        if style == 0:
            with tempfile.TemporaryDirectory() as work:
                for name, data in plain_members(rng):
                    os.makedirs(os.path.join(work, os.path.dirname(name)), exist_ok=True)
                    with open(os.path.join(work, name), "wb") as f:
                        f.write(data)
                subprocess.run(["zip", "-q", "-X", "-r", os.path.abspath(path), "."], cwd=work, check=True)
            continue
        data = write_zip(plain_members(rng), streamed=style == 2,
                         compression=zipfile.ZIP_STORED if style == 3 else zipfile.ZIP_DEFLATED)
    elif kind in ("docx", "xlsx"):
        data = write_zip(office(rng, kind), streamed=i % 2 == 0)
    elif kind == "odt":
        members = [("content.xml", text(rng, rng.randint(300, 30000))), ("styles.xml", text(rng, 3000)),
                   ("meta.xml", text(rng, 100)), ("META-INF/manifest.xml", text(rng, 120)),
                   ("Pictures/img.png", noise(rng, rng.randint(0, 50000)))]
        data = write_zip(members, streamed=i % 2 == 0,
                         first_stored=("mimetype", "application/vnd.oasis.opendocument.text"))
    else:
        sys.exit(f"unknown type {kind}")
    with open(path, "wb") as f:
        f.write(data)
