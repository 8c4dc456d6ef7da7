# Sourced by the benches that talk to a real vaultd (socket_run.sh,
# protection_run.sh). Needs root. Given `build`, `records` and `work` (an
# empty folder), it makes a loop-mounted ext4 test volume with `records`
# planted dead records, starts `vaultd --console` protecting it on
# $work/vaultd.sock (exported as QUARNEX_VAULTD_SOCKET for the tools), and
# sets `id` to the volume's name in vaultd's requests. `cleanup`, run on
# exit, stops vaultd and an echo service left in `echo_pid`, unmounts and
# removes `work`.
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

export QUARNEX_VAULTD_SOCKET="$work/vaultd.sock"
QUARNEX_SETTINGS_FILE="$work/quarnex.conf" QUARNEX_VAULTD_TEST_EXT4="$work" \
  "$build/service/vaultd" --console > "$work/out.txt" 2> "$work/err.txt" &
vaultd=$!
for _ in $(seq 100); do grep -q " on $work/mnt type" "$work/out.txt" 2>/dev/null && break; sleep 0.1; done
id=$(awk -v mp="$work/mnt" 'index($0, " on " mp " type") { print prev } { prev = $0 }' "$work/out.txt" | sed 's/^ *//' | head -1)
[ -n "$id" ] || { echo "vaultd did not report the volume"; exit 1; }
sleep 2
