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
. "$(dirname "$0")/planted_vaultd.sh"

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
