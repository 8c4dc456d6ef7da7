#!/usr/bin/env python3
"""Writes the ZIP-family samples of the deep-scan tests into OUT_DIR, one file
per shape, named "<label>.<extension the carver must report>": archives by
python3 zipfile (stored, deflated, streamed to a pipe, zip64) and by the zip
tool (-fz, a member from standard input, an end-record comment), and office,
ODF and EPUB documents built from the members of real ones.
Usage: make_zip_samples.py OUT_DIR"""
import io
import os
import random
import subprocess
import sys
import tempfile
import zipfile

OUT = sys.argv[1]
rng = random.Random(19)


def text(n):
    words = ["recover", "sector", "archive", "member", "block", "header", "lost", "found", "file"]
    return (" ".join(rng.choice(words) for _ in range(n))).encode()


def noise(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


class Pipe(io.RawIOBase):
    """A write-only stream without tell or seek, as a pipe is: zipfile then
    sets flag bit 3 and writes data descriptors, also for stored members."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def archive(members, compression=zipfile.ZIP_DEFLATED, comment=b"", force_zip64=False):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, (2024, 5, 17, 12, 0, 0))
            info.compress_type = compression
            with z.open(info, "w", force_zip64=force_zip64) as m:
                m.write(data)
        z.comment = comment
    return out.getvalue()


def streamed(members):
    pipe = Pipe()
    with zipfile.ZipFile(pipe, "w") as z:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, (2024, 5, 17, 12, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
    return bytes(pipe.data)


plain = [("notes/readme.txt", text(400)), ("data/table.bin", noise(3000)), ("data/long.txt", text(3000))]
save("python stored.zip", archive(plain, zipfile.ZIP_STORED))
save("python deflated.zip", archive(plain))
save("python zip64.zip", archive(plain, force_zip64=True))
save("python end-record comment.zip", archive(plain, comment=b"kept with the archive " * 3))
save("python streamed to a pipe.zip", streamed([
    ("a.txt", b"x", zipfile.ZIP_STORED),
    ("b.txt", b"y", zipfile.ZIP_DEFLATED),
    ("c.bin", noise(5000), zipfile.ZIP_STORED),
    ("d.txt", text(2000), zipfile.ZIP_DEFLATED),
    ("e.txt", b"z", zipfile.ZIP_STORED),
]))

# The zip tool: zip64 headers (-fz), a member read from standard input, and
# an end-record comment read from standard input.
with tempfile.TemporaryDirectory() as work:
    for name, data in plain:
        path = os.path.join(work, "in", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    def zip_tool(name, args):
        target = os.path.join(work, name)
        subprocess.run(["zip", "-q", "-X"] + args + [target, "-r", "."], cwd=os.path.join(work, "in"), check=True)
        with open(target, "rb") as f:
            save(name, f.read())
    zip_tool("zip tool.zip", [])
    zip_tool("zip tool -fz.zip", ["-fz"])
    subprocess.run(["zip", "-q", "-X", os.path.join(work, "stdin.zip"), "-"], input=text(1500), check=True)
    with open(os.path.join(work, "stdin.zip"), "rb") as f:
        save("zip tool member from standard input.zip", f.read())
    subprocess.run(["zip", "-q", "-X", "-r", os.path.join(work, "comment.zip"), "."], cwd=os.path.join(work, "in"),
                   check=True)
    subprocess.run(["zip", "-q", "-z", os.path.join(work, "comment.zip")], input=b"a comment\n.\n", check=True)
    with open(os.path.join(work, "comment.zip"), "rb") as f:
        save("zip tool comment.zip", f.read())

content_types = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types/>'
rels = b'<?xml version="1.0" encoding="UTF-8"?><Relationships/>'
ooxml = {
    "docx": [("word/document.xml", text(800)), ("word/styles.xml", text(300))],
    "xlsx": [("xl/workbook.xml", text(300)), ("xl/worksheets/sheet1.xml", text(900))],
    "pptx": [("ppt/presentation.xml", text(300)), ("ppt/slides/slide1.xml", text(700))],
}
for ext, parts in ooxml.items():
    members = [("[Content_Types].xml", content_types), ("_rels/.rels", rels), ("docProps/core.xml", text(60))] + parts
    save(f"office {ext}.{ext}", archive(members))

odf = {"odt": "text", "ods": "spreadsheet", "odp": "presentation", "odg": "graphics"}
for ext, kind in odf.items():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), f"application/vnd.oasis.opendocument.{kind}",
                   compress_type=zipfile.ZIP_STORED)
        z.writestr("content.xml", text(900))
        z.writestr("styles.xml", text(300))
        z.writestr("META-INF/manifest.xml", text(80))
    save(f"opendocument {ext}.{ext}", out.getvalue())

out = io.BytesIO()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml", text(60))
    z.writestr("OEBPS/chapter1.xhtml", text(1500))
save("book.epub", out.getvalue())
