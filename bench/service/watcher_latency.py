#!/usr/bin/env python3
"""Device watcher and stop latency of vaultd, run by hand as root.

  bench/service/watcher_latency.py BUILD/service/vaultd [mounts] [stops]

1. Watcher: `vaultd --console` and `findmnt --poll` watch the same mount
   table while an ext4 loop image is mounted and unmounted `mounts` times
   (default 100). For each mount and unmount the delay from the start of the
   command to each watcher's line is taken (the table changes before the
   command returns, so delays from its return are mostly negative; they are
   printed too); medians are compared (target: at most 1.5 x findmnt's).
2. Stop: `vaultd --console` is started, given time to settle and sent SIGTERM
   `stops` times (default 20); the median time to its exit is printed
   (target: under 1 s).
"""
import os
import queue
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def reader(stream, lines):
    for raw in iter(stream.readline, b""):
        lines.put((time.monotonic(), raw.decode(errors="replace")))


def wait_for(lines, matches, timeout=5.0):
    """The time of the first line for which matches(line) holds."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError()
        stamp, line = lines.get(timeout=left)
        if matches(line):
            return stamp


def drain(lines):
    while not lines.empty():
        lines.get_nowait()


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def watcher_latency(vaultd, mounts, work):
    image = os.path.join(work, "ext4.img")
    mount_point = os.path.join(work, "mnt")
    os.mkdir(mount_point)
    run(["truncate", "-s", "16M", image])
    run(["mkfs.ext4", "-q", "-F", image])
    loop = subprocess.run(["losetup", "--find", "--show", image], check=True, capture_output=True,
                          text=True).stdout.strip()
    env = dict(os.environ, QUARNEX_VAULTD_SOCKET=os.path.join(work, "sock"),
               QUARNEX_SETTINGS_FILE=os.path.join(work, "conf"))
    ours = subprocess.Popen([vaultd, "--console"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env)
    theirs = subprocess.Popen(["findmnt", "--poll", "--mountpoint", mount_point, "-o", "ACTION,TARGET"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    our_lines, their_lines = queue.Queue(), queue.Queue()
    threading.Thread(target=reader, args=(ours.stderr, our_lines), daemon=True).start()
    threading.Thread(target=reader, args=(theirs.stdout, their_lines), daemon=True).start()
    wait_for(our_lines, lambda line: "Zentavo daemon starting." in line)
    time.sleep(0.5)
    drain(our_lines)  # the volumes mounted before
    drain(their_lines)
    delays = {"ours": [], "findmnt": [], "ours after return": [], "findmnt after return": []}
    try:
        for _ in range(mounts):
            for action, command, ours_says, theirs_says in (
                    ("mount", ["mount", loop, mount_point], " appeared.", "mount "),
                    ("umount", ["umount", mount_point], " disappeared.", "umount ")):
                begin = time.monotonic()
                run(command)
                done = time.monotonic()
                ours_at = wait_for(our_lines, lambda line: line.rstrip().endswith(ours_says.strip()) and ours_says in line)
                theirs_at = wait_for(their_lines, lambda line: line.startswith(theirs_says))
                delays["ours"].append(ours_at - begin)
                delays["findmnt"].append(theirs_at - begin)
                delays["ours after return"].append(ours_at - done)
                delays["findmnt after return"].append(theirs_at - done)
    finally:
        subprocess.run(["umount", mount_point], stderr=subprocess.DEVNULL)
        theirs.terminate()
        ours.send_signal(signal.SIGTERM)
        ours.wait(10)
        theirs.wait(10)
        subprocess.run(["losetup", "-d", loop])
    return delays


def stop_latency(vaultd, stops, work):
    env = dict(os.environ, QUARNEX_VAULTD_SOCKET=os.path.join(work, "sock"),
               QUARNEX_SETTINGS_FILE=os.path.join(work, "conf"))
    times = []
    for _ in range(stops):
        process = subprocess.Popen([vaultd, "--console"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=env)
        lines = queue.Queue()
        threading.Thread(target=reader, args=(process.stderr, lines), daemon=True).start()
        wait_for(lines, lambda line: "Zentavo daemon starting." in line)
        time.sleep(0.3)
        begin = time.monotonic()
        process.send_signal(signal.SIGTERM)
        process.wait(10)
        times.append(time.monotonic() - begin)
    return times


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    vaultd = os.path.abspath(sys.argv[1])
    mounts = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    stops = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    with tempfile.TemporaryDirectory(prefix="qx-watcher-bench-") as work:
        delays = watcher_latency(vaultd, mounts, work)
        ours = statistics.median(delays["ours"]) * 1000
        theirs = statistics.median(delays["findmnt"]) * 1000
        print(f"events\t{len(delays['ours'])}\t(delays from the start of mount/umount; the change is often"
              " seen before the command has returned)")
        print(f"vaultd median ms\t{ours:.2f}\tp90\t{statistics.quantiles(delays['ours'], n=10)[-1] * 1000:.2f}")
        print(f"findmnt median ms\t{theirs:.2f}\tp90\t{statistics.quantiles(delays['findmnt'], n=10)[-1] * 1000:.2f}")
        print(f"ratio vaultd/findmnt\t{ours / theirs:.2f}\t(target <= 1.5)")
        for name in ("ours after return", "findmnt after return"):
            print(f"{name} median ms\t{statistics.median(delays[name]) * 1000:.2f}")
        times = stop_latency(vaultd, stops, work)
        print(f"stop after SIGTERM median ms\t{statistics.median(times) * 1000:.1f}\tmax\t{max(times) * 1000:.1f}"
              "\t(target < 1000)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
