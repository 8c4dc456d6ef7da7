#!/bin/bash
# The service socket of vaultd measured in one run (root: a loop-mounted ext4
# test volume): round trips of "retrieveInfo" and "retrieveGlobalConf" with 1
# and 8 clients, each call paired with one to an echo service in another
# process (the raw round trip of the message layer; mps_bench's in-process
# figure is printed as well), "enumRecords" of planted dead records beside
# the in-process DeadRecordCursor over the same file (each the median of 5
# rounds, and their ratio), and vaultd's peak RSS growth during the
# enumeration.
#
#   bench/service/socket_run.sh BUILD_DIR [RECORDS=100000] [CALLS=10000]
# BUILD_DIR must hold vaultd, bench/service/socket_bench and bench/common/mps_bench.
set -euo pipefail
build=$(realpath "$1")
records=${2:-100000}
calls=${3:-10000}
work=$(mktemp -d /tmp/qx-socket-bench-XXXXXX)
loop=""
cleanup() {
  [ -n "${vaultd:-}" ] && kill "$vaultd" 2>/dev/null && wait "$vaultd" 2>/dev/null || true
  [ -n "${echo_pid:-}" ] && kill "$echo_pid" 2>/dev/null && wait "$echo_pid" 2>/dev/null || true
  mountpoint -q "$work/mnt" && umount "$work/mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT

truncate -s 512M "$work/ext4.img"
mkfs.ext4 -q -F -b 4096 "$work/ext4.img"
loop=$(losetup -f --show "$work/ext4.img")
mkdir "$work/mnt"
mount "$loop" "$work/mnt"
mkdir -p "$work/mnt/docs"
echo "isActive=1" > "$work/quarnex.conf"
python3 - "$work/mnt/.zentavo" <<'PY'
import os, plistlib, sys
os.makedirs(sys.argv[1], mode=0o700, exist_ok=True)
with open(os.path.join(sys.argv[1], "pref.plist"), "wb") as f:
    plistlib.dump({"isActive": 1, "isUpdated": 1, "folders": ["/docs"]}, f, fmt=plistlib.FMT_BINARY)
PY
"$build/bench/service/socket_bench" plant "$work/mnt/.zentavo" "$records"

QUARNEX_VAULTD_SOCKET="$work/vaultd.sock" QUARNEX_SETTINGS_FILE="$work/quarnex.conf" QUARNEX_VAULTD_TEST_EXT4="$work" \
  "$build/service/vaultd" --console > "$work/out.txt" 2> "$work/err.txt" &
vaultd=$!
for _ in $(seq 100); do grep -q " on $work/mnt type" "$work/out.txt" 2>/dev/null && break; sleep 0.1; done
id=$(awk -v mp="$work/mnt" 'index($0, " on " mp " type") { print prev } { prev = $0 }' "$work/out.txt" | sed 's/^ *//' | head -1)
[ -n "$id" ] || { echo "vaultd did not report the volume"; exit 1; }
sleep 2

echo "== round trips (vaultd, each beside an echo service's) =="
"$build/bench/service/socket_bench" echo "$work/echo.sock" &
echo_pid=$!
for _ in $(seq 100); do [ -S "$work/echo.sock" ] && break; sleep 0.05; done
"$build/bench/service/socket_bench" calls "$work/vaultd.sock" "$work/echo.sock" "$id" "$calls"
kill -TERM "$echo_pid"; wait "$echo_pid" || true; echo_pid=""
echo "== raw round trip (mps_bench) =="
"$build/bench/common/mps_bench" --benchmark_filter='RoundTrip' 2>/dev/null | grep -i "round" || true
rss_before=$(awk '/VmHWM/ {print $2}' "/proc/$vaultd/status")
echo "== enumRecords =="
"$build/bench/service/socket_bench" enum "$work/vaultd.sock" "$id" | tee "$work/enum.txt"
rss_after=$(awk '/VmHWM/ {print $2}' "/proc/$vaultd/status")
echo "vaultd peak RSS growth: $(( (rss_after - rss_before) / 1024 )) MiB (target < 16)"
kill -TERM "$vaultd"; wait "$vaultd" || true; vaultd=""
grep -E "^(W|E):" "$work/err.txt" | head -5 || true
echo "== in-process cursor =="
"$build/bench/service/socket_bench" cursor "$work/mnt/.zentavo" | tee "$work/cursor.txt"
enum=$(sed -n 's/^enumRecords median_records_per_s=//p' "$work/enum.txt")
cursor=$(sed -n 's/^cursor median_records_per_s=//p' "$work/cursor.txt")
awk -v e="$enum" -v c="$cursor" 'BEGIN { printf "enumRecords median / cursor median: %.1f%% (target >= 10%%)\n", 100 * e / c }'
