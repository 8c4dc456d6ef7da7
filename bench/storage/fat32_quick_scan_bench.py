#!/usr/bin/env python3
"""Quick scan of a FAT32 card of 100,000 files, half of them deleted, by one
qxscan build against another (the one before a change).

    fat32_quick_scan_bench.py QXSCAN [--against QXSCAN_BEFORE] [--files N]
                              [--runs R] [--keep DIR]

The card (mkfs.vfat, 512-byte clusters, written over as a camera fills a
card) holds N files of 1 to 8 clusters in folders of 1000: the first 80 %
written one after another, every second of them deleted; then the other
20 % written into the holes that left (their chains pass the live files
between the holes), every second of those deleted too. So half the files
are deleted, and the runs of the later ones skip live clusters.

Times `qxscan quick IMAGE` (the deleted files) of each build, alternating,
R runs each: the best and median wall times and the ratio of the medians,
with the target: at most 1.2x the other build's time. Also checks that
both list the same deleted files. Exits non-zero when the target is missed.
Needs python3 and mkfs.vfat.
"""
import argparse
import array
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "storage", "bounds"))
import crafted_metadata  # noqa: E402  (the FAT32 writer of the crafted-input tests)

EOC = 0x0FFFFFFF
PER_FOLDER = 1000


def make_card(path, files):
    sizes = [1 + (i * 7919) % 8 for i in range(files)]
    first_part = files * 8 // 10
    folders = -(-files // PER_FOLDER)
    folder_clusters = -(-(PER_FOLDER * 32 + 64) // 512)
    needed = folders * folder_clusters + sum(sizes) + 4096
    volume = crafted_metadata.Fat32(path, crafted_metadata.fat32_size(needed))
    fat = array.array("I", bytes(4 * (volume.clusters + 2)))
    fat[volume.root] = EOC
    next_cluster = volume.root + 1 + -(-folders * 32 // 512)

    folder_first = []
    for f in range(folders):
        folder_first.append(next_cluster)
        for i in range(folder_clusters):
            fat[next_cluster + i] = next_cluster + i + 1 if i + 1 < folder_clusters else EOC
        next_cluster += folder_clusters

    chains = [None] * files
    for i in range(first_part):  # one after another
        chains[i] = list(range(next_cluster, next_cluster + sizes[i]))
        next_cluster += sizes[i]
    # A deleted file's entry keeps its first cluster; the FAT forgets its chain.
    deleted = set(range(0, first_part, 2))
    allocated = bytearray(volume.clusters + 2)
    for i in range(first_part):
        if i not in deleted:
            for c in chains[i]:
                allocated[c] = 1
    for f in range(folders):
        for i in range(folder_clusters):
            allocated[folder_first[f] + i] = 1
    root_end = volume.root + 1 + -(-folders * 32 // 512)
    allocated[:root_end] = b"\1" * root_end
    cursor = 2
    for i in range(first_part, files):  # into the holes, first free cluster on
        chain = []
        while len(chain) < sizes[i]:
            while allocated[cursor]:
                cursor += 1
            allocated[cursor] = 1
            chain.append(cursor)
        chains[i] = chain
    deleted |= set(range(first_part, files, 2))

    for i in range(files):
        if i in deleted:
            continue
        chain = chains[i]
        for a, b in zip(chain, chain[1:]):
            fat[a] = b
        fat[chain[-1]] = EOC
    raw = fat.tobytes()
    for copy in range(volume.fats):
        volume.write((volume.reserved + copy * volume.spf) * volume.bps, raw)

    for f in range(folders):
        entries = [crafted_metadata.fat_entry(b".          ", 0x10, folder_first[f], 0),
                   crafted_metadata.fat_entry(b"..         ", 0x10, 0, 0)]
        for i in range(f * PER_FOLDER, min(files, (f + 1) * PER_FOLDER)):
            name = b"F%07dBIN" % i
            if i in deleted:
                name = b"\xe5" + name[1:]
            entries.append(crafted_metadata.fat_entry(name, 0x20, chains[i][0], sizes[i] * 512 - 100))
        volume.write(volume.offset(folder_first[f]), b"".join(entries).ljust(folder_clusters * 512, b"\0"))
    volume.write_root([crafted_metadata.fat_entry(b"D%07d   " % f, 0x10, folder_first[f], 0)
                       for f in range(folders)])
    volume.close()
    return len(deleted)


def timed(argv):
    start = time.perf_counter()
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return time.perf_counter() - start, out


def paths(listing):
    # The files listed, by the header's "path" column; their extents may differ.
    lines = listing.splitlines()
    column = lines[0].split(b"\t").index(b"path")
    return sorted(line.split(b"\t")[column] for line in lines[1:])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("qxscan")
    parser.add_argument("--against", help="the qxscan build to compare with")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep", help="folder to keep the card in (reused when present)")
    args = parser.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="qx-fat32-bench-")
    os.makedirs(work, exist_ok=True)
    image = os.path.join(work, "fat32-%d.img" % args.files)
    if not os.path.exists(image):
        print("making a FAT32 card of %d files ..." % args.files, flush=True)
        deleted = make_card(image, args.files)
        print("  %d of them deleted" % deleted)

    builds = [("this build", args.qxscan)] + ([("other build", args.against)] if args.against else [])
    times = {label: [] for label, _ in builds}
    listings = {}
    for _ in range(args.runs):
        for label, qxscan in builds:
            seconds, out = timed([qxscan, "quick", image])
            times[label].append(seconds)
            listings[label] = out
    for label, _ in builds:
        rows = len(listings[label].splitlines()) - 1
        print("%s: %d deleted files, best %.3f s, median %.3f s" %
              (label, rows, min(times[label]), statistics.median(times[label])))
    if not args.against:
        return 0
    ratio = statistics.median(times["this build"]) / statistics.median(times["other build"])
    print("median this / other: %.2f (target at most 1.2)" % ratio)
    if paths(listings["this build"]) != paths(listings["other build"]):
        print("the two builds list different deleted files")
        return 1
    return 0 if ratio <= 1.2 else 1


if __name__ == "__main__":
    sys.exit(main())
