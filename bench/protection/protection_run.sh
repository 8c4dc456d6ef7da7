#!/bin/bash
# The protection client measured in one run against a real vaultd (root: a
# loop-mounted ext4 test volume with planted dead records):
#   - `qxscan protected` over the records (seconds, peak RSS of qxscan and
#     of vaultd) beside vaultd's raw "enumRecords" and the in-process
#     DeadRecordCursor over the same file, and the client's own enumeration;
#   - p50/p99 of isConnected and retrieveVaultInfo through the client, each
#     call paired with the same request sent raw to vaultd and to an echo
#     service in another process over the same kind of socket (the raw round
#     trip of the message layer; mps_bench's in-process figure is printed as
#     well). client / echo is the target's ratio; client / raw vaultd is
#     the client's own cost.
# Targets: client p99 at most 3 x the raw round trip; the client's
# enumeration at least 50% of the raw enumeration's records/s.
#
#   bench/protection/protection_run.sh BUILD_DIR [RECORDS=100000] [CALLS=5000]
# BUILD_DIR must hold vaultd, tools/qxscan, bench/protection/protection_bench,
# bench/service/socket_bench and bench/common/mps_bench.
set -euo pipefail
build=$(realpath "$1")
records=${2:-100000}
calls=${3:-5000}
work=$(mktemp -d /tmp/qx-protection-bench-XXXXXX)
. "$(dirname "$0")/../service/planted_vaultd.sh"

echo "== round trips through the client, each beside the raw request to vaultd and to an echo service =="
"$build/bench/service/socket_bench" echo "$work/echo.sock" &
echo_pid=$!
for _ in $(seq 100); do [ -S "$work/echo.sock" ] && break; sleep 0.05; done
"$build/bench/protection/protection_bench" calls "$work/vaultd.sock" "$work/echo.sock" "$id" "$work/mnt" "$calls"
kill -TERM "$echo_pid"; wait "$echo_pid" || true; echo_pid=""
echo "== raw round trip (mps_bench) =="
"$build/bench/common/mps_bench" --benchmark_filter='RoundTrip' 2>/dev/null | grep -i "round" || true
echo "== raw enumRecords (socket_bench) =="
"$build/bench/service/socket_bench" enum "$work/vaultd.sock" "$id"
echo "== enumVaultRecords through the client =="
"$build/bench/protection/protection_bench" enum "$work/vaultd.sock" "$id"
echo "== qxscan protected =="
/usr/bin/time -f "qxscan protected seconds=%e peak_rss_kib=%M" "$build/tools/qxscan" protected "$work/mnt" \
  2> "$work/qxscan.err" > "$work/qxscan.out"
grep "qxscan protected seconds" "$work/qxscan.err"
echo "rows=$(( $(wc -l < "$work/qxscan.out") - 1 ))"
echo "vaultd peak_rss_kib=$(awk '/VmHWM/ {print $2}' "/proc/$vaultd/status")"
kill -TERM "$vaultd"; wait "$vaultd" || true; vaultd=""
echo "== in-process cursor =="
"$build/bench/service/socket_bench" cursor "$work/mnt/.zentavo"
