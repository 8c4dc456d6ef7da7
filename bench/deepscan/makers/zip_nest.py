#!/usr/bin/env python3
"""Writes COUNT layouts into OUT_DIR for the zipnest maker. Each layout is
one "NAME.nest" file, planted whole by make_image.py, holding
  outer fragment 1 | inner archive (random bytes to its cluster's end) |
  outer fragment 2 | 1 to 6 clusters of random bytes | outer fragment 3
where outer and inner are archives the zip tool wrote from text and random
members and the fragments are whole 4096-byte clusters (the last one the
rest of the outer archive). In odd layouts the first fragment ends inside a
member's data, so the outer's record walk runs on over the inner archive; in
even ones the outer's first member (random bytes, which zip stores) ends
exactly at a cluster's end and so does the first fragment, so the walk reads
the inner archive's records as the outer's own. A "NAME.nest.tsv" beside it
lists the two archives as make_image.py prints planted files, with offsets
inside the layout.
Usage: zip_nest.py OUT_DIR COUNT"""
import hashlib
import io
import os
import random
import subprocess
import sys
import tempfile
import zipfile

CLUSTER = 4096
WORDS = "recover sector archive member block header lost found file table sheet page text".split()


def members(rng, folder, count, low, high):
    os.makedirs(folder)
    for j in range(count):
        path = os.path.join(folder, f"part{j}.{'bin' if j % 3 == 2 else 'txt'}")
        with open(path, "wb") as f:
            if j % 3 == 2:
                f.write(rng.randbytes(rng.randint(low, high)))
            else:
                f.write(" ".join(rng.choice(WORDS) for _ in range(rng.randint(low, high) // 6)).encode())


def zip_folder(work, name, folder):
    archive = os.path.join(work, name)
    # The members in name order, without a folder entry.
    members = [os.path.join(os.path.basename(folder), name) for name in sorted(os.listdir(folder))]
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["zip", "-q", archive, *members], cwd=work, check=True)
    return open(archive, "rb").read()


def member_spans(data):
    """The byte ranges of the archive's members' data."""
    spans = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            name_length = int.from_bytes(data[info.header_offset + 26:info.header_offset + 28], "little")
            extra_length = int.from_bytes(data[info.header_offset + 28:info.header_offset + 30], "little")
            start = info.header_offset + 30 + name_length + extra_length
            spans.append((start, start + info.compress_size))
    return spans


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    for i in range(1, count + 1):
        rng = random.Random(7000 + i)
        with tempfile.TemporaryDirectory(prefix="qx-zipnest-") as work:
            members(rng, os.path.join(work, f"outer{i}"), rng.randint(3, 6), 20000, 60000)
            members(rng, os.path.join(work, f"inner{i}"), rng.randint(2, 4), 2000, 20000)
            if i % 2 == 0:
                # "part0.bin" sorts first: sized so that the next local
                # header starts at the second cluster.
                first_member = os.path.join(work, f"outer{i}", "part0.bin")
                with open(first_member, "wb") as f:
                    f.write(rng.randbytes(1000))
                trial = zip_folder(work, "trial.zip", os.path.join(work, f"outer{i}"))
                header = int.from_bytes(trial[26:28], "little") + int.from_bytes(trial[28:30], "little") + 30
                with open(first_member, "wb") as f:
                    f.write(rng.randbytes(CLUSTER - header))
            outer = zip_folder(work, "outer.zip", os.path.join(work, f"outer{i}"))
            inner = zip_folder(work, "inner.zip", os.path.join(work, f"inner{i}"))
        if i % 2 == 0:
            first = CLUSTER
            assert outer[first:first + 4] == b"PK\x03\x04", "the second member is not at a cluster start"
        else:
            # The first fragment ends inside a member's data, a few clusters in.
            inside = [c for c in range(CLUSTER, len(outer) - 2 * CLUSTER, CLUSTER)
                      if any(start < c < end for start, end in member_spans(outer))]
            first = rng.choice(inside)
        second = first + rng.randint(1, max(1, (len(outer) - first) // CLUSTER - 1)) * CLUSTER
        inner_slot = inner + rng.randbytes(-len(inner) % CLUSTER)
        gap = rng.randbytes(rng.randint(1, 6) * CLUSTER)
        layout = outer[:first] + inner_slot + outer[first:second] + gap + outer[second:]
        name = os.path.join(out, f"n{i:04d}.nest")
        with open(name, "wb") as f:
            f.write(layout)
        with open(name + ".tsv", "w") as f:
            f.write(f"0\t{len(outer)}\t{hashlib.md5(outer).hexdigest()}\tzipnest-outer\n")
            f.write(f"{first}\t{len(inner)}\t{hashlib.md5(inner).hexdigest()}\tzipnest\n")


if __name__ == "__main__":
    main()
