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
. "$(dirname "$0")/../service/console_vaultd.sh"

make_volume
start_vaultd
status=0
"$build/bench/protection/protect_screen_bench" "$work/mnt" "$vaultd" "$edits" || status=$?
wait "$vaultd" 2>/dev/null || true
vaultd=""
exit $status
