#!/usr/bin/env python3
"""The vault of vaultd measured on an ext4 test volume in one run, as root.

  bench/service/vault_run.py BUILD_DIR [FILES=100000] [DELETIONS=10000] [FOLDERS=10000]

BUILD_DIR must hold service/vaultd and bench/service/store_bench.

1. Initial walk: FILES files (1 KiB, in folders of 1000) in a protected
   folder; seconds from vaultd's start to "Analyzer ends", as files/s, beside
   `find -type f` piped to `filefrag` over the same tree (the kernel's own
   extent maps, one process, warm caches for both).
2. Burst deletion: DELETIONS of the recorded files unlinked as fast as
   possible; seconds from the last unlink to the last "remove entry" line
   (the merge window holds every event 3 s), and the deletion rate from the
   first "remove entry" line to the last, beside the page file's durable
   commit rate on the same volume (store_bench). A deletion costs two commits:
   the target is at least 40% of half that rate.
3. Watches: FOLDERS folders (100 per parent) in a protected folder; after the
   walk, the number of inotify watches vaultd holds (from /proc/PID/fdinfo)
   beside the folder count, and vaultd's peak RSS.

Prints a table; nothing is kept.
"""
import os
import plistlib
import queue
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


class Vaultd:
    """vaultd --console with its standard error read line by line."""

    def __init__(self, build, work, program=None):
        """`program` is another build of vaultd (first_walk_run.py's variants)."""
        env = dict(os.environ,
                   QUARNEX_VAULTD_SOCKET=os.path.join(work, "vaultd.sock"),
                   QUARNEX_SETTINGS_FILE=os.path.join(work, "quarnex.conf"),
                   QUARNEX_VAULTD_TEST_EXT4=work)
        self.started = time.monotonic()
        self.process = subprocess.Popen([program or os.path.join(build, "service", "vaultd"), "--console"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for raw in iter(self.process.stderr.readline, b""):
            self.lines.put((time.monotonic(), raw.decode(errors="replace")))

    def wait_for(self, text, timeout=600.0):
        deadline = time.monotonic() + timeout
        while True:
            stamp, line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            if text in line:
                return stamp

    def count(self, text, wanted, quiet=10.0):
        """Times of the first and last of `wanted` lines holding `text`."""
        first = last = None
        seen = 0
        while seen < wanted:
            stamp, line = self.lines.get(timeout=quiet)
            if text in line:
                seen += 1
                first = first or stamp
                last = stamp
        return first, last

    def watches(self):
        total = 0
        fd_folder = f"/proc/{self.process.pid}/fdinfo"
        for name in os.listdir(fd_folder):
            try:
                with open(os.path.join(fd_folder, name)) as info:
                    total += sum(1 for line in info if line.startswith("inotify wd:"))
            except OSError:
                pass
        return total

    def peak_rss_mib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)


def protect(root, folders):
    hidden = os.path.join(root, ".zentavo")
    os.makedirs(hidden, mode=0o700, exist_ok=True)
    for name in os.listdir(hidden):
        if name.endswith(".db") or name.endswith(".jrn"):
            os.unlink(os.path.join(hidden, name))
    with open(os.path.join(hidden, "pref.plist"), "wb") as f:
        plistlib.dump({"isActive": 1, "isUpdated": 0, "folders": folders}, f, fmt=plistlib.FMT_BINARY)


def make_files(folder, files):
    block = os.urandom(1024)
    for index in range(files):
        sub = os.path.join(folder, f"d{index // 1000:04d}")
        if index % 1000 == 0:
            os.makedirs(sub)
        with open(os.path.join(sub, f"f{index:06d}.bin"), "wb") as f:
            f.write(block)
    os.sync()


def find_filefrag_seconds(folder):
    start = time.monotonic()
    find = subprocess.Popen(["find", folder, "-type", "f", "-print0"], stdout=subprocess.PIPE)
    run(["xargs", "-0", "filefrag"], stdin=find.stdout, stdout=subprocess.DEVNULL)
    find.wait()
    return time.monotonic() - start


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.realpath(sys.argv[1])
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    deletions = min(files, int(sys.argv[3]) if len(sys.argv) > 3 else 10000)
    folders = int(sys.argv[4]) if len(sys.argv) > 4 else 10000
    work = tempfile.mkdtemp(prefix="qx-vault-bench-")
    mount_point = os.path.join(work, "mnt")
    loop = None
    vaultd = None
    print(f"{'measure':<16} {'vaultd':<30} {'anchor':<40} ratio", flush=True)

    def row(name, value, anchor_text="", ratio=""):
        print(f"{name:<16} {value:<30} {anchor_text:<40} {ratio}", flush=True)

    try:
        image = os.path.join(work, "ext4.img")
        run(["truncate", "-s", f"{max(1024, files * 8 // 1000 + 512)}M", image])
        run(["mkfs.ext4", "-q", "-F", "-b", "4096", "-N", str(files + folders + 10000), image])
        loop = run(["losetup", "--find", "--show", image], capture_output=True, text=True).stdout.strip()
        os.mkdir(mount_point)
        run(["mount", loop, mount_point])
        with open(os.path.join(work, "quarnex.conf"), "w") as conf:
            conf.write("isActive=1\n")
        docs = os.path.join(mount_point, "docs")
        os.mkdir(docs)
        make_files(docs, files)

        # The page file's durable commit rate on this volume.
        commits = run([os.path.join(build, "bench", "service", "store_bench"), mount_point, "300", "commits-only"],
                      capture_output=True, text=True).stdout
        commit_rate = float(re.search(r"durable_commits_per_second\t([0-9.]+)", commits).group(1))

        # 1. The initial walk.
        find_filefrag_seconds(docs)  # warms the caches for both
        anchor = statistics.median(find_filefrag_seconds(docs) for _ in range(3))
        protect(mount_point, ["/docs"])
        vaultd = Vaultd(build, work)
        walked = vaultd.wait_for("Analyzer ends") - vaultd.started
        row("initial walk", f"{files / walked:,.0f} files/s", f"find|filefrag {files / anchor:,.0f} files/s",
            f"{anchor / walked:.2f}")

        # 2. The burst deletion.
        victims = sorted(os.path.join(root, name) for root, _, names in os.walk(docs) for name in names)[:deletions]
        time.sleep(3)
        for path in victims:
            os.unlink(path)
        last_unlink = time.monotonic()
        first, last = vaultd.count("remove entry ", deletions)
        rate = deletions / max(last - first, 1e-6)
        target = 0.4 * commit_rate / 2
        row("burst deletion", f"{last - last_unlink:.1f} s after the last unlink", "(3 s merge window)")
        row("deletion rate", f"{rate:,.0f} deletions/s", f"target {target:,.0f}/s (commits {commit_rate:,.0f}/s)",
            f"{rate / target:.2f}")
        vaultd.stop()

        # 3. Watches over many folders.
        many = os.path.join(mount_point, "many")
        for parent in range(max(1, folders // 100)):
            for child in range(min(100, folders)):
                os.makedirs(os.path.join(many, f"p{parent:03d}", f"c{child:03d}"))
        made = sum(len(dirs) for _, dirs, _ in os.walk(many)) + 1
        protect(mount_point, ["/many"])
        vaultd = Vaultd(build, work)
        walked = vaultd.wait_for("Analyzer ends", timeout=3600) - vaultd.started
        row("folder walk", f"{made / walked:,.0f} folders/s")
        row("watches", f"{vaultd.watches():,}", f"folders {made:,}")
        row("peak RSS", f"{vaultd.peak_rss_mib():.1f} MiB")
        vaultd.stop()
    finally:
        if vaultd is not None and vaultd.process.poll() is None:
            vaultd.process.kill()
        if os.path.ismount(mount_point):
            subprocess.run(["umount", mount_point])
        if loop:
            subprocess.run(["losetup", "-d", loop])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
