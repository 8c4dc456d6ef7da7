#!/usr/bin/env python3
"""Builds the deep-scan benchmark image: random filler with the files of a
folder (any types, made by the makers/ scripts) planted at 4096-byte-aligned
offsets with random gaps, never overlapping; a file whose name holds ".z."
is followed by zeros to the end of its 4096-byte block, the others by random
bytes; a "NAME.nest" layout is planted whole and its "NAME.nest.tsv" names
the files in it. Prints one line per planted file:
offset, size, MD5, type (the file's extension).
Usage: make_image.py IMAGE SIZE_MIB FILE_FOLDER SEED"""
import hashlib
import os
import random
import sys


def main():
    image, size_mib, folder, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    rng = random.Random(seed)
    size = size_mib * 1024 * 1024
    # A layout of several files ("NAME.nest", see makers/zip_nest.py) is
    # planted whole; the files in it are listed by "NAME.nest.tsv".
    pictures = sorted(os.path.join(folder, name) for name in os.listdir(folder)
                      if "." in name and not name.endswith(".nest.tsv"))
    rng.shuffle(pictures)
    with open(image, "wb") as out:
        chunk = 8 * 1024 * 1024
        written = 0
        while written < size:
            n = min(chunk, size - written)
            out.write(os.urandom(n))
            written += n
    # One slot per file, spread over the image, each file at a random place
    # inside its slot (so the gaps between files are random).
    slot = size // len(pictures)
    with open(image, "r+b") as out:
        for index, path in enumerate(pictures):
            data = open(path, "rb").read()
            room = slot - len(data)
            if room < 4096:
                # Left out, not planted: one large file must not cost the
                # whole image (it is not in the planted list either).
                print(f"left out: {path} does not fit a slot of {slot} bytes", file=sys.stderr)
                continue
            offset = index * slot + rng.randrange(0, room // 4096) * 4096
            offset -= offset % 4096
            out.seek(offset)
            out.write(data)
            if ".z." in os.path.basename(path):
                # Followed by zeros to the end of its block, as a file
                # system leaves a file's last block.
                out.write(b"\0" * (-len(data) % 4096))
            if path.endswith(".nest"):
                for line in open(path + ".tsv"):
                    inside, length, md5, kind = line.rstrip("\n").split("\t")
                    print(f"{offset + int(inside)}\t{length}\t{md5}\t{kind}")
                continue
            # The planted type is the maker's name, which for compressed
            # tar archives has two extensions.
            name = os.path.basename(path).lower()
            kind = "tar.xz" if name.endswith(".tar.xz") else name.rsplit(".", 1)[1]
            print(f"{offset}\t{len(data)}\t{hashlib.md5(data).hexdigest()}\t{kind}")


if __name__ == "__main__":
    main()
