#!/usr/bin/env python3
"""Crafted metadata at 1x and 10x: work must grow at most linearly.

    crafted_metadata_bench.py BUILD/tools/qxscan [--scale 10] [--keep DIR]

The inputs are those of tests/storage/bounds (crafted_metadata.py): FAT32
deleted folders naming one cluster run, FAT32 chains merged into one, exFAT
folder entries naming their own folder, ext4 folders linked as a graph, and
a saved scan of files each under its own chain of 256 folders; each at the
size the tests use for the hostile-input report (1x) and at SCALE times that.
For each: the wall time, rows and rows per second, and the peak memory of
the qxscan run, with the targets:

  - time(SCALE x) / time(1x) at most 1.5 x SCALE (linear, with room for
    page-cache and start-up effects; a quadratic walk shows SCALE^2);
  - peak memory under 200 MB.

Then `recover` of 10000 deleted files all of one name against 10000 of
distinct names on the same layout: the same-named run must take at most
twice as long (its speed at least 0.5x the distinct run's).

Exits non-zero when a target is missed. Needs python3, mkfs.vfat,
mkfs.exfat, mkfs.ext4 and debugfs.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CRAFT = os.path.join(HERE, "..", "..", "tests", "storage", "bounds", "crafted_metadata.py")
PEAK_LIMIT = 200 * 1024 * 1024


def craft(kind, out, *args):
    subprocess.run([sys.executable, CRAFT, kind, out] + [str(a) for a in args], check=True)


def measure(argv):
    """Wall seconds, stdout lines, peak resident bytes of one run."""
    start = time.monotonic()
    with open(os.devnull, "w") as sink, tempfile.TemporaryFile() as out:
        child = subprocess.Popen(argv, stdout=out, stderr=sink)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - start
        out.seek(0)
        lines = sum(1 for _ in out)
    if os.WEXITSTATUS(status) not in (0, 1):
        raise SystemExit("%s failed with %d" % (" ".join(argv), os.WEXITSTATUS(status)))
    return seconds, lines, usage.ru_maxrss * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("qxscan")
    parser.add_argument("--scale", type=int, default=10)
    parser.add_argument("--keep")
    options = parser.parse_args()
    work = options.keep or tempfile.mkdtemp(prefix="qx-crafted-bench-")
    os.makedirs(work, exist_ok=True)
    scale = options.scale
    qx = options.qxscan
    failed = False

    cases = [
        # name, craft kind, its arguments at 1x and at SCALE x, qxscan arguments
        ("FAT32 deleted folders on one run", "fat32-folders", [3000], [3000 * scale], ["quick"], []),
        ("FAT32 merged chains (quick --all)", "fat32-crosslink", [20000], [20000 * scale], ["quick"], ["--all"]),
        ("exFAT folders naming themselves", "exfat-selfloop", [10], [10 * scale], ["quick"], ["--all"]),
        # 22 levels (the library walks no deeper than about 128), SCALE times
        # the links per level.
        ("ext4 folders linked as a graph", "ext4-dag", [22, 2], [22, 2 * scale], ["quick"], ["--all"]),
    ]
    print("case\tscale\tseconds\trows\trows/s\tpeak MiB")
    for title, kind, small, large, command, extra in cases:
        times = {}
        for factor in (1, scale):
            image = os.path.join(work, "%s-%d.img" % (kind, factor))
            if not os.path.exists(image):
                craft(kind, image, *(small if factor == 1 else large))
            seconds, lines, peak = measure([qx] + command + [image] + extra)
            rows = max(0, lines - 1)
            times[factor] = seconds
            print("%s\t%dx\t%.3f\t%d\t%.0f\t%.1f" % (title, factor, seconds, rows, rows / seconds if seconds else 0,
                                                   peak / 2**20))
            if peak >= PEAK_LIMIT:
                print("  MISSED: peak memory %.1f MiB >= 200 MiB" % (peak / 2**20))
                failed = True
        growth = times[scale] / times[1] if times[1] else 0
        print("  time %dx / 1x: %.2f (target at most %.1f)" % (scale, growth, 1.5 * scale))
        if growth > 1.5 * scale:
            failed = True
            print("  MISSED: more than linear")

    # A saved scan of files each under its own chain of 256 folders.
    times = {}
    for factor in (1, scale):
        rows = os.path.join(work, "deep-%d.rows" % factor)
        saved = os.path.join(work, "deep-%d.qxwscan" % factor)
        if not os.path.exists(saved):
            craft("deep-paths", rows, 4000 * factor, 256)
            subprocess.run([qx, "write-scan", saved, rows], check=True)
        seconds, lines, peak = measure([qx, "results", saved])
        times[factor] = seconds
        print("saved scan of deep paths (results)\t%dx\t%.3f\t%d\t%.0f\t%.1f" %
              (factor, seconds, lines - 1, (lines - 1) / seconds if seconds else 0, peak / 2**20))
        if peak >= PEAK_LIMIT:
            print("  MISSED: peak memory %.1f MiB >= 200 MiB" % (peak / 2**20))
            failed = True
    growth = times[scale] / times[1] if times[1] else 0
    print("  time %dx / 1x: %.2f (target at most %.1f)" % (scale, growth, 1.5 * scale))
    if growth > 1.5 * scale:
        failed = True
        print("  MISSED: more than linear")

    # recover: 10000 deleted files of one name against 10000 of distinct names.
    runs = {}
    for label, extra in (("same", []), ("distinct", ["distinct"])):
        image = os.path.join(work, "names-%s.img" % label)
        if not os.path.exists(image):
            craft("fat32-names", image, 10000, *extra)
        best = None
        for _ in range(3):
            out = os.path.join(work, "out-%s" % label)
            shutil.rmtree(out, ignore_errors=True)
            seconds, lines, peak = measure([qx, "recover", image, "--out", out, "--deleted-only"])
            best = seconds if best is None else min(best, seconds)
        runs[label] = best
        print("recover 10000 %s-named files\t1x\t%.3f\t%d\t%.0f\t%.1f" %
              (label, best, lines - 1, (lines - 1) / best if best else 0, peak / 2**20))
    ratio = runs["distinct"] / runs["same"] if runs["same"] else 0
    print("  speed of same-named / distinct: %.2f (target at least 0.5)" % ratio)
    if ratio < 0.5:
        failed = True
        print("  MISSED: same-named recovery too slow")

    if not options.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
