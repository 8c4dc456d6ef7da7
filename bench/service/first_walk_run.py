#!/usr/bin/env python3
"""vaultd's first walk of a protected folder, with the content check's
whole-file limit of this build (1 MiB) and with the earlier kind's and a
larger one, in one run, as root.

  bench/service/first_walk_run.py BUILD_DIR [FILES=100000] [ROUNDS=3]

BUILD_DIR must hold service/vaultd and bench/service/vaultd_whole_256k and
vaultd_whole_4096k (the same program with limits of 256 KiB and 4 MiB).

FILES files in folders of 1000 on an ext4 test volume, their sizes drawn
(fixed seed) from a log-normal law of median 4 KiB and sigma 2 (natural
log), at most 64 MiB: a desktop's mix, where about 2% of the files are
above 256 KiB and 0.3% above 1 MiB. The bytes are random (a shared pool at
a different offset per file).

Each walk starts from an empty store and cold caches: the volume is
unmounted and mounted again before it (its loop device reads the image
with direct I/O, so the host's cache of the image does not serve it either).
The time is from vaultd's start to "Analyzer ends". The programs take turns
for ROUNDS rounds, each round starting with the next one; the table gives each one's median and its ratio to the
anchor, this build's vaultd. Beside it, the bytes each limit makes the check
read, the seconds to read just those bytes of every file (cold, no hashing)
and what the difference to this build's reads adds to its walk: on a busy
machine the walks' own spread is wider than that. Nothing is kept.
"""
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vault_run import Vaultd, protect, run  # noqa: E402

BLOCK = 4096
SAMPLES = 64


def sizes_of(files):
    chance = random.Random(20261214)
    return [min(64 << 20, int(math.exp(chance.gauss(math.log(4096), 2.0)))) for _ in range(files)]


def checked_pieces(size, whole_limit):
    """(offset, length) of the bytes the content check reads of a file of `size` bytes."""
    if size <= whole_limit:
        return [(0, size)] if size else []
    blocks = (size + BLOCK - 1) // BLOCK
    chosen = {0, blocks - 1} | {k * blocks // (SAMPLES + 1) for k in range(1, SAMPLES + 1)}
    return [(b * BLOCK, min(BLOCK, size - b * BLOCK)) for b in sorted(chosen)]


def checked_bytes(size, whole_limit):
    return sum(length for _, length in checked_pieces(size, whole_limit))


def read_checked_seconds(folder, sizes, whole_limit):
    """Seconds to read, file by file, the bytes the check of that limit reads (no hashing)."""
    start = time.monotonic()
    for index, size in enumerate(sizes):
        fd = os.open(os.path.join(folder, f"d{index // 1000:04d}", f"f{index:06d}.bin"), os.O_RDONLY)
        try:
            for offset, length in checked_pieces(size, whole_limit):
                while length > 0:
                    got = len(os.pread(fd, min(length, 1 << 20), offset))
                    offset += got
                    length -= got
        finally:
            os.close(fd)
    return time.monotonic() - start


def make_files(folder, sizes):
    pool = random.Random(7).randbytes(80 << 20)
    for index, size in enumerate(sizes):
        sub = os.path.join(folder, f"d{index // 1000:04d}")
        if index % 1000 == 0:
            os.makedirs(sub)
        at = (index * 7919 * BLOCK) % (len(pool) - size)
        with open(os.path.join(sub, f"f{index:06d}.bin"), "wb") as f:
            f.write(pool[at:at + size])
    os.sync()


class Volume:
    def __init__(self, work, megabytes, inodes):
        self.image = os.path.join(work, "ext4.img")
        self.mount_point = os.path.join(work, "mnt")
        run(["truncate", "-s", f"{megabytes}M", self.image])
        run(["mkfs.ext4", "-q", "-F", "-b", "4096", "-N", str(inodes), self.image])
        self.loop = run(["losetup", "--find", "--show", "--direct-io=on", self.image], capture_output=True,
                        text=True).stdout.strip()
        os.mkdir(self.mount_point)
        self.mounted = False
        self.mount()

    def mount(self):
        run(["mount", self.loop, self.mount_point])
        self.mounted = True

    def remount(self):
        run(["umount", self.mount_point])
        self.mounted = False
        self.mount()

    def close(self):
        if self.mounted:
            subprocess.run(["umount", self.mount_point])
        subprocess.run(["losetup", "-d", self.loop])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.realpath(sys.argv[1])
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    programs = [("1 MiB (this build)", 1 << 20, os.path.join(build, "service", "vaultd")),
                ("256 KiB (kind 2)", 256 << 10, os.path.join(build, "bench", "service", "vaultd_whole_256k")),
                ("4 MiB", 4 << 20, os.path.join(build, "bench", "service", "vaultd_whole_4096k"))]
    sizes = sizes_of(files)
    total = sum(sizes)
    work = tempfile.mkdtemp(prefix="qx-first-walk-bench-")
    volume = None
    vaultd = None
    try:
        volume = Volume(work, total * 5 // 4 // (1 << 20) + 1024, files + 10000)
        with open(os.path.join(work, "quarnex.conf"), "w") as conf:
            conf.write("isActive=1\n")
        docs = os.path.join(volume.mount_point, "docs")
        os.mkdir(docs)
        make_files(docs, sizes)
        print(f"{files:,} files, {total / (1 << 30):.2f} GiB; above 256 KiB: "
              f"{sum(s > 256 << 10 for s in sizes):,}, above 1 MiB: {sum(s > 1 << 20 for s in sizes):,}, "
              f"above 4 MiB: {sum(s > 4 << 20 for s in sizes):,}", flush=True)
        seconds = {name: [] for name, _, _ in programs}
        reads = {name: [] for name, _, _ in programs}
        for round_number in range(rounds):
            # Each round starts with another program: a walk or a read that follows another over the
            # same blocks may find them in a cache below the guest (the virtual disk's host).
            turn = programs[round_number % len(programs):] + programs[:round_number % len(programs)]
            for name, _, program in turn:
                protect(volume.mount_point, ["/docs"])
                volume.remount()
                vaultd = Vaultd(build, work, program)
                seconds[name].append(vaultd.wait_for("Analyzer ends", timeout=3600) - vaultd.started)
                vaultd.stop()
                vaultd = None
                print(f"round {round_number + 1}: {name}: {seconds[name][-1]:.1f} s", flush=True)
            for name, limit, _ in turn:
                volume.remount()
                reads[name].append(read_checked_seconds(docs, sizes, limit))
                print(f"round {round_number + 1}: {name}: the check's reads alone {reads[name][-1]:.1f} s",
                      flush=True)
        anchor = statistics.median(seconds[programs[0][0]])
        anchor_bytes = sum(checked_bytes(s, programs[0][1]) for s in sizes)
        anchor_reads = statistics.median(reads[programs[0][0]])
        print(f"{'whole-file limit':<22} {'first walk (median)':<20} {'files/s':<8} {'ratio':<6} "
              f"{'bytes checked':<14} {'ratio':<6} {'reads alone':<12} {'+ on the walk'}")
        for name, limit, _ in programs:
            median = statistics.median(seconds[name])
            read = sum(checked_bytes(s, limit) for s in sizes)
            alone = statistics.median(reads[name])
            print(f"{name:<22} {f'{median:.1f} s':<20} {files / median:<8,.0f} {median / anchor:<6.2f} "
                  f"{f'{read / (1 << 30):.2f} GiB':<14} {read / anchor_bytes:<6.2f} {f'{alone:.1f} s':<12} "
                  f"{(alone - anchor_reads) / anchor:+.1%}")
    finally:
        if vaultd:
            vaultd.stop()
        if volume:
            volume.close()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
