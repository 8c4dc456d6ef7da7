#!/usr/bin/env python3
"""Recovery throughput of one large file against dd of the same bytes.

Makes an ext4 image (4 KiB blocks) holding one file of SIZE MiB of random
bytes (default 1024), finds where its bytes lie with `qxscan quick --all`,
then times, alternately and several times each:

  qxscan recover IMAGE --out DIR --path /big.bin
  dd if=IMAGE of=DIR/big.bin bs=1M skip=RUN seek=AT count=LENGTH ...  (one dd
      per run of the file's data; ext4 leaves gaps for its block groups)

Both read the image through the page cache (a warm-up read first) and write
to the same folder; dd does not sync, qxscan makes every file durable before
it names it. Each output is checked against the original and removed before
the next run. Reports the best wall time of each and the ratio qxscan / dd
(1.0 = as fast as dd).

With --small-files N the image holds N small files (512 bytes to 8 KiB of
random bytes, in 20 folders) instead, and the times are of recovering them
all (`qxscan recover IMAGE --out DIR`), where the cost of making each file
durable weighs most; the baseline is `debugfs -R "rdump / DIR"`, which
writes the same files without syncing, or with --against OTHER_QXSCAN that
other build of qxscan (the one before a change), each run checked by the
files it made.

usage: recover_vs_dd.py QXSCAN [--size-mib N | --small-files N] [--against QXSCAN] [--runs R] [--keep DIR]
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def make_image(work, size_mib):
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    source = os.path.join(tree, "big.bin")
    with open(source, "wb") as out:
        for _ in range(size_mib):
            out.write(os.urandom(1 << 20))
    expected = md5_of(source)
    image = os.path.join(work, "ext4.img")
    with open(image, "wb") as f:
        f.truncate((size_mib + size_mib // 8 + 64) << 20)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "4096", "-d", tree, image], check=True)
    shutil.rmtree(tree)
    return image, expected


def byte_runs(qxscan, image):
    """The runs (image byte offset, length) of /big.bin's data, cut at its size."""
    listing = subprocess.run([qxscan, "quick", image, "--all"], check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines()[1:]:
        fields = line.split("\t")
        if fields[5] != "\\big.bin":
            continue
        if fields[6] != "0":
            sys.exit("the file's place is not in device sectors")
        left = int(fields[3])
        runs = []
        for run in fields[7].split(","):
            start, length = (int(x) for x in run.split("+"))
            # Neighbouring runs are one dd.
            if runs and runs[-1][0] + runs[-1][1] == start * 512:
                runs[-1][1] += length * 512
            else:
                runs.append([start * 512, length * 512])
        for run in runs:
            run[1] = min(run[1], left)
            left -= run[1]
        return [tuple(run) for run in runs if run[1]], int(fields[3])
    sys.exit("big.bin not found in the image")


def dd_script(image, target, runs):
    """One dd per run, each writing its bytes at their place in the file."""
    commands = []
    at = 0
    for start, length in runs:
        commands.append(f"dd if={image} of={target} bs=1M iflag=skip_bytes,count_bytes oflag=seek_bytes "
                        f"conv=notrunc skip={start} seek={at} count={length} status=none")
        at += length
    return " && ".join(commands)


def make_small_files_image(work, count):
    """An ext4 image of `count` small files; their md5 by path below the root."""
    tree = os.path.join(work, "tree")
    rng = random.Random(count)
    expected = {}
    for i in range(count):
        relative = os.path.join(f"d{i % 20:02d}", f"f{i:06d}.bin")
        os.makedirs(os.path.join(tree, os.path.dirname(relative)), exist_ok=True)
        data = rng.randbytes(rng.randint(1, 16) * 512)
        with open(os.path.join(tree, relative), "wb") as out:
            out.write(data)
        expected[relative] = hashlib.md5(data).hexdigest()
    image = os.path.join(work, "small.img")
    with open(image, "wb") as f:
        f.truncate((count * 12 << 10) + (64 << 20))
    subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "4096", "-d", tree, image], check=True)
    shutil.rmtree(tree)
    return image, expected


def check_small_files(out, expected):
    for relative, digest in expected.items():
        if md5_of(os.path.join(out, relative)) != digest:
            sys.exit(f"{relative} holds other bytes")


def small_files(args, work):
    image, expected = make_small_files_image(work, args.small_files)
    out = os.path.join(work, "out")
    timed(["cat", image])
    commands = {"qxscan recover": [args.qxscan, "recover", image, "--out", out]}
    if args.against:
        commands["other qxscan"] = [args.against, "recover", image, "--out", out]
    else:
        commands["debugfs rdump"] = ["debugfs", "-R", f"rdump / {out}", image]
    best = {name: float("inf") for name in commands}
    for _ in range(args.runs):
        for name, argv in commands.items():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            best[name] = min(best[name], timed(argv))
            check_small_files(out, expected)
    shutil.rmtree(out, ignore_errors=True)
    names = list(commands)
    for name, seconds in best.items():
        print(f"{name:15s} {seconds:8.3f} s  {args.small_files / seconds:10.0f} files/s")
    print(f"{args.small_files} files; ratio {names[0]}/{names[1]} {best[names[0]] / best[names[1]]:.2f} (time)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("qxscan")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--small-files", type=int, default=0)
    parser.add_argument("--against", help="another qxscan to time instead of the baseline tool")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="work folder to use and keep (default: a temporary one)")
    args = parser.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="qx-recover-bench-")
    os.makedirs(work, exist_ok=True)
    if args.small_files:
        try:
            small_files(args, work)
        finally:
            if not args.keep:
                shutil.rmtree(work, ignore_errors=True)
        return
    try:
        image, expected = make_image(work, args.size_mib)
        runs, size = byte_runs(args.qxscan, image)
        out = os.path.join(work, "out")
        os.makedirs(out, exist_ok=True)
        target = os.path.join(out, "big.bin")
        timed(["cat", image])  # warm the page cache for both
        commands = {
            "qxscan recover": [args.qxscan, "recover", image, "--out", out, "--path", "/big.bin"],
            "dd": ["sh", "-c", dd_script(image, target, runs)],
        }
        if args.against:
            commands["other qxscan"] = [args.against, "recover", image, "--out", out, "--path", "/big.bin"]
        best = {name: float("inf") for name in commands}
        for _ in range(args.runs):
            for name, argv in commands.items():
                best[name] = min(best[name], timed(argv))
                if md5_of(target) != expected:
                    sys.exit(f"{name} wrote other bytes")
                os.remove(target)
        mib = size / (1 << 20)
        for name, seconds in best.items():
            print(f"{name:15s} {seconds:8.3f} s  {mib / seconds:8.1f} MiB/s")
        print(f"{len(runs)} runs of data; ratio qxscan/dd {best['qxscan recover'] / best['dd']:.2f} (time; 1.00 = as fast as dd)")
        if args.against:
            print(f"ratio qxscan/other qxscan {best['qxscan recover'] / best['other qxscan']:.2f} (time)")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
