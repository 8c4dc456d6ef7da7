#!/usr/bin/env bash
# Where `qxscan deep` spends its time on an image: records it with perf
# (call graphs from DWARF, so libc's and the kernel's frames are named) and
# prints the hottest functions by their own time, then by thread (the
# carving thread and the read-ahead), then the callers of the hottest few.
# Build RelWithDebInfo for names and lines. On a bench image made by run.sh
# (planted files in random fill, 512-byte blocks with no file system) the
# figures to watch are the carving thread's share against the read-ahead's
# and the per-block work of the carvers called on every block (the DMG
# trailer search, the exFAT and FAT32 catalog collectors, the first-bytes
# dispatch).
#
# Usage: bench/deepscan/profile.sh IMAGE [QXSCAN] [WORK_DIR]
#   IMAGE     the image to scan (made by run.sh or by hand)
#   QXSCAN    path of qxscan (default build/test/tools/qxscan)
#   WORK_DIR  scratch folder for the carved files and perf's data
#             (default /tmp/qx-deepscan-profile); removed afterwards
# Needs perf (Debian package linux-perf) and permission to record
# (kernel.perf_event_paranoid of 2 or less records user and kernel time of
# one's own processes).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
image=$(realpath "$1")
qxscan=$(realpath "${2:-$root/build/test/tools/qxscan}")
work=${3:-/tmp/qx-deepscan-profile}

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cat "$image" > /dev/null  # from the page cache, as run.sh times it
perf record -q -F 2000 --call-graph dwarf,16384 -o "$work/perf.data" \
  "$qxscan" deep "$image" --out "$work/out" > /dev/null 2> "$work/qxscan.log"
grep 'qxscan deep:' "$work/qxscan.log" >&2 || true

# perf's rows are padded far to the right; head closing the pipe is no error.
report() { perf report -i "$work/perf.data" --no-children --stdio "$@" 2> /dev/null | cut -c1-120 || true; }
echo "== own time by function"
report --sort dso,symbol -g none | grep '%' | head -n 30 || true
echo "== by thread (perf names each thread TID:COMMAND)"
report --sort pid -g none | grep '%' || true
echo "== callers of the hottest functions"
report --sort symbol -g caller,2,callee,function,percent --percent-limit 3 |
  grep -v -e '^$' -e '^#' -e '(inlined)' | head -n 150 || true
