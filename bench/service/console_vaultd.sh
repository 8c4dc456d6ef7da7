# Sourced by the benches that talk to a real vaultd. Needs root. Given
# `build` (holding service/vaultd) and `work` (an empty folder):
#   make_volume      a 512 MiB ext4 test volume (4 KiB blocks) on a loop
#                    device, mounted at $work/mnt;
#   start_vaultd     `vaultd --console` with its own settings ($work/quarnex.conf,
#                    switched on) on $work/vaultd.sock, exported as
#                    QUARNEX_VAULTD_SOCKET for the tools; sets `vaultd` to its
#                    pid and waits until it reports the volume;
#   cleanup          (run on exit) stops vaultd, also a frozen one, and an echo
#                    service left in `echo_pid`, unmounts and removes `work`
#                    (kept when QX_KEEP_WORK is set).
loop=""
vaultd=""
cleanup() {
  if [ -n "${vaultd:-}" ]; then
    kill -CONT "$vaultd" 2>/dev/null || true
    kill "$vaultd" 2>/dev/null && wait "$vaultd" 2>/dev/null || true
  fi
  [ -n "${echo_pid:-}" ] && kill "$echo_pid" 2>/dev/null && wait "$echo_pid" 2>/dev/null || true
  mountpoint -q "$work/mnt" && umount "$work/mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  [ -n "${QX_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

make_volume() {
  truncate -s 512M "$work/ext4.img"
  mkfs.ext4 -q -F -b 4096 "$work/ext4.img"
  loop=$(losetup -f --show "$work/ext4.img")
  mkdir "$work/mnt"
  mount "$loop" "$work/mnt"
}

start_vaultd() {
  echo "isActive=1" > "$work/quarnex.conf"
  export QUARNEX_VAULTD_SOCKET="$work/vaultd.sock"
  QUARNEX_SETTINGS_FILE="$work/quarnex.conf" QUARNEX_VAULTD_TEST_EXT4="$work" \
    "$build/service/vaultd" --console > "$work/out.txt" 2> "$work/err.txt" &
  vaultd=$!
  for _ in $(seq 100); do grep -q " on $work/mnt type" "$work/out.txt" 2>/dev/null && break; sleep 0.1; done
}
