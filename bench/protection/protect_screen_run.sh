#!/bin/bash
# The protection screen's UI-thread stalls against a real vaultd (root): an
# ext4 test volume on a loop device, vaultd --console protecting it, and
# protect_screen_bench showing the screen offscreen (see its header for the
# cases and targets). vaultd is frozen and stopped by the bench at its end.
#
#   bench/protection/protect_screen_run.sh BUILD_DIR [EDITS=200]
# BUILD_DIR must hold vaultd and bench/protection/protect_screen_bench.
set -euo pipefail
build=$(realpath "$1")
edits=${2:-200}
work=$(mktemp -d /tmp/qx-protect-screen-bench-XXXXXX)
loop=""
vaultd=""
cleanup() {
  [ -n "$vaultd" ] && kill -CONT "$vaultd" 2>/dev/null; [ -n "$vaultd" ] && kill "$vaultd" 2>/dev/null && wait "$vaultd" 2>/dev/null || true
  mountpoint -q "$work/mnt" && umount "$work/mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  [ -n "${QX_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

truncate -s 512M "$work/ext4.img"
mkfs.ext4 -q -F -b 4096 "$work/ext4.img"
loop=$(losetup -f --show "$work/ext4.img")
mkdir "$work/mnt"
mount "$loop" "$work/mnt"
echo "isActive=1" > "$work/quarnex.conf"
export QUARNEX_VAULTD_SOCKET="$work/vaultd.sock"
QUARNEX_SETTINGS_FILE="$work/quarnex.conf" QUARNEX_VAULTD_TEST_EXT4="$work" \
  "$build/service/vaultd" --console > "$work/out.txt" 2> "$work/err.txt" &
vaultd=$!
for _ in $(seq 100); do grep -q " on $work/mnt type" "$work/out.txt" 2>/dev/null && break; sleep 0.1; done
status=0
"$build/bench/protection/protect_screen_bench" "$work/mnt" "$vaultd" "$edits" || status=$?
wait "$vaultd" 2>/dev/null || true
vaultd=""
exit $status
