#!/usr/bin/env python3
"""Counts, per planted type, the planted files a tool brought back:
intact (a found file's MD5 equals the planted file's), whole (a found file
begins with the whole planted file, bytes after it or not) and start (a found
file begins with the planted file's first 4096 bytes, or all of a shorter
one). Prints one line per type: type, planted, intact, whole, start.
Usage: count_found.py PLANTED_TSV IMAGE FOUND_FOLDER TYPE..."""
import collections
import hashlib
import os
import sys

START_BYTES = 4096


def main():
    planted_tsv, image, folder, types = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    planted = []  # (kind, size, md5, start key)
    with open(image, "rb") as disk:
        for line in open(planted_tsv):
            offset, size, md5, kind = line.rstrip("\n").split("\t")
            disk.seek(int(offset))
            head = disk.read(min(int(size), START_BYTES))
            planted.append((kind, int(size), md5, hashlib.md5(head).digest()))
    by_start = collections.defaultdict(list)
    start_lengths = set()
    for index, (kind, size, md5, key) in enumerate(planted):
        by_start[(min(size, START_BYTES), key)].append(index)
        start_lengths.add(min(size, START_BYTES))
    intact, whole, start = set(), set(), set()
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                data = f.read()
            digest = hashlib.md5(data).hexdigest()
            for length in start_lengths:
                if len(data) < length:
                    continue
                for index in by_start.get((length, hashlib.md5(data[:length]).digest()), []):
                    kind, size, md5, _ = planted[index]
                    start.add(index)
                    if len(data) >= size and (len(data) == size and digest == md5 or
                                              hashlib.md5(data[:size]).hexdigest() == md5):
                        whole.add(index)
                        if len(data) == size:
                            intact.add(index)
    for kind in types:
        indexes = [i for i, p in enumerate(planted) if p[0] == kind]
        print(kind, len(indexes), sum(i in intact for i in indexes), sum(i in whole for i in indexes),
              sum(i in start for i in indexes))


if __name__ == "__main__":
    main()
