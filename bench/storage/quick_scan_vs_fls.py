#!/usr/bin/env python3
"""Quick scan of a large file system against The Sleuth Kit's fls -r.

Makes an ext4 image holding N files (mkfs.ext4 -d, 1 KiB blocks, one data
block per file), then times `qxscan quick IMAGE --all` (which lists every
file with its extents) and `fls -r IMAGE` on the same image, each run
several times, alternating, and reports the best wall time and the peak
resident memory of each.

Targets: quick scan at most 1.2x the time of fls -r, under 1 KiB of memory
per found file (peak RSS of qxscan minus its RSS on an empty file system,
divided by the files found).

usage: quick_scan_vs_fls.py QXSCAN [--files N] [--runs R] [--keep DIR]
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def run_measured(argv):
    """Runs argv with stdout discarded; returns (seconds, peak RSS KiB, stdout line count)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = 0
    for chunk in iter(lambda: proc.stdout.read(1 << 20), b""):
        lines += chunk.count(b"\n")
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv[0]} failed with status {status}")
    return elapsed, usage.ru_maxrss, lines


def make_tree(root, count):
    per_folder = 1000
    for i in range(count):
        folder = os.path.join(root, f"d{i // per_folder:04d}")
        if i % per_folder == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, f"file{i:07d}.dat"), "wb") as out:
            out.write(i.to_bytes(8, "little") * 16)


def make_image(path, files, work):
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    make_tree(tree, files)
    size_mib = max(64, files * 3 // 1024 + 64)
    with open(path, "wb") as image:
        image.truncate(size_mib * 1024 * 1024)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "1024", "-N", str(files + 4096), "-d", tree, path],
                   check=True)
    shutil.rmtree(tree)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("qxscan")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="folder to keep the image in (reused when present)")
    args = parser.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="qx-bench-")
    os.makedirs(work, exist_ok=True)
    image = os.path.join(work, f"ext4-{args.files}.img")
    empty = os.path.join(work, "ext4-empty.img")
    try:
        if not os.path.exists(image):
            print(f"making an ext4 image with {args.files} files ...", flush=True)
            make_image(image, args.files, tempfile.mkdtemp(dir=work))
        if not os.path.exists(empty):
            make_image(empty, 0, tempfile.mkdtemp(dir=work))

        _, baseline_rss, _ = run_measured([args.qxscan, "quick", empty, "--all"])
        best = {"quick": None, "fls": None, "fls-l": None}
        rss = {"quick": 0, "fls": 0, "fls-l": 0}
        found = 0
        for _ in range(args.runs):
            for name, argv in (("quick", [args.qxscan, "quick", image, "--all"]), ("fls", ["fls", "-r", image]),
                               ("fls-l", ["fls", "-r", "-l", "-p", image])):
                seconds, peak, lines = run_measured(argv)
                best[name] = seconds if best[name] is None else min(best[name], seconds)
                rss[name] = max(rss[name], peak)
                if name == "quick":
                    found = lines - 1
        ratio = best["quick"] / best["fls"]
        per_file = (rss["quick"] - baseline_rss) * 1024 / max(found, 1)
        print(f"files found by quick scan: {found}")
        print(f"qxscan quick --all: {best['quick']:.3f} s, peak RSS {rss['quick'] / 1024:.1f} MiB")
        print(f"fls -r:             {best['fls']:.3f} s, peak RSS {rss['fls'] / 1024:.1f} MiB")
        print(f"fls -r -l -p:       {best['fls-l']:.3f} s, peak RSS {rss['fls-l'] / 1024:.1f} MiB"
              " (reads every file's metadata, as the quick scan does)")
        print(f"time ratio quick/fls: {ratio:.2f} (target <= 1.20)")
        print(f"memory per found file: {per_file:.0f} bytes (target < 1024)")
        return 0 if ratio <= 1.2 and per_file < 1024 else 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
