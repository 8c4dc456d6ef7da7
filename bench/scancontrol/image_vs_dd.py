#!/usr/bin/env python3
"""Disk-image throughput: `qxscan image` of a partition against dd of the same bytes.

Makes an MBR disk image with one ext4 partition of SIZE MiB (default 1024)
at sector 2048, filled with random bytes, then times, alternately and
several times each:

  qxscan image DISK --part 2 --out DIR/part.img   (1 is the unallocated start)
  dd if=DISK of=DIR/part.img bs=1M iflag=skip_bytes,count_bytes skip=1048576 count=SIZE

Both read the disk image through the page cache (a warm-up read first) and
write to the same folder without syncing; each output is compared with the
first dd copy and removed before the next run. Reports the median wall time
of each and the throughput ratio qxscan / dd (1.0 = as fast as dd; the
target is at least 0.8).

usage: image_vs_dd.py QXSCAN [--size-mib N] [--runs R] [--keep DIR]
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def make_disk(work, size_mib):
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    with open(os.path.join(tree, "big.bin"), "wb") as out:
        for _ in range(size_mib * 7 // 8):
            out.write(os.urandom(1 << 20))
    part = os.path.join(work, "part.ext4")
    with open(part, "wb") as f:
        f.truncate(size_mib << 20)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "4096", "-d", tree, part], check=True)
    shutil.rmtree(tree)
    disk = os.path.join(work, "disk.img")
    with open(disk, "wb") as f:
        f.truncate((size_mib + 2) << 20)
    subprocess.run(["sfdisk", "-q", disk], input=f"start=2048, size={size_mib * 2048}, type=83\n",
                   text=True, check=True)
    subprocess.run(["dd", f"if={part}", f"of={disk}", "bs=1M", "seek=1", "conv=notrunc", "status=none"],
                   check=True)
    os.remove(part)
    return disk


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("qxscan")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep", help="work folder to use and keep (default: a temporary one)")
    args = parser.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="qx-image-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        disk = make_disk(work, args.size_mib)
        size = args.size_mib << 20
        target = os.path.join(work, "part.img")
        reference = os.path.join(work, "reference.img")
        commands = {
            "qxscan image": [args.qxscan, "image", disk, "--part", "2", "--out", target],
            "dd": ["dd", f"if={disk}", f"of={target}", "bs=1M", "iflag=skip_bytes,count_bytes",
                   f"skip={1 << 20}", f"count={size}", "status=none"],
        }
        timed(["cat", disk])  # warm the page cache for both
        timed(commands["dd"])
        os.rename(target, reference)
        times = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, argv in commands.items():
                times[name].append(timed(argv))
                if not filecmp.cmp(target, reference, shallow=False):
                    raise SystemExit(f"{name} wrote other bytes")
                os.remove(target)
        mib = size / (1 << 20)
        medians = {name: statistics.median(values) for name, values in times.items()}
        for name, seconds in medians.items():
            print(f"{name:13s} {seconds:8.3f} s  {mib / seconds:8.1f} MiB/s (median of {args.runs})")
        print(f"throughput ratio qxscan/dd {medians['dd'] / medians['qxscan image']:.2f} (1.00 = as fast as dd)")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
