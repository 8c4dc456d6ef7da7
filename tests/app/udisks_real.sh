#!/usr/bin/env bash
# QX run as an unprivileged user reads a disk it has no rights to through the
# system's real udisks2 (Debian's udisksd) and polkit, on a D-Bus system bus
# of the test's own:
# - the user "nobody", whom a polkit rule of the test allows, gets a
#   read-only descriptor of a loop device from udisks2: QX lists the disk and
#   opens the saved scan of it that it was handed (the scan finds its disk);
# - the user "daemon", whom no rule allows, is refused: QX says so in its log
#   and names the disk as one it may not read, and nothing crashes.
# udisksd and polkitd run in a mount namespace of their own: a tmpfs on /run
# holds the udev record that makes udisks2 take the loop device (no udevd
# runs here), and the test's rule directory is mounted over polkit's; nothing
# of the machine's own configuration is changed.
# Exit 77 (skipped) where this cannot run: not root, a tool missing, no loop
# devices, no mount namespace.
# Usage: udisks_real.sh QX QXSCAN
set -u
qx=$1
qxscan=$2
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (loop devices, a mount namespace, other users)"
udisksd=/usr/libexec/udisks2/udisksd
polkitd=/usr/lib/polkit-1/polkitd
[ -x $udisksd ] || skip "udisks2 is not installed"
[ -x $polkitd ] || skip "polkitd is not installed"
for tool in dbus-daemon gdbus unshare setpriv losetup mkfs.vfat mcopy; do
  command -v $tool >/dev/null || skip "$tool is not installed"
done
id nobody >/dev/null 2>&1 && id daemon >/dev/null 2>&1 || skip "the users nobody and daemon are missing"

# QX runs as those users: they must reach it and its libraries. A build in a
# folder only its owner may enter (a checkout below /root) cannot be run by
# them, which says nothing of QX: skipped with the folder that stops them.
# The first folder on `path`'s way that `user` may not enter, or `path`
# itself when that is what the user may not read; nothing when all is open.
blocked_on_the_way() {
  local user=$1 path=$2 part=
  local rest=${path#/}
  while [ -n "$rest" ]; do
    part=$part/${rest%%/*}
    [ "$rest" = "${rest#*/}" ] && rest= || rest=${rest#*/}
    if [ -n "$rest" ] && [ -d "$part" ]; then
      setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups test -x "$part" || { echo "$part"; return; }
    fi
  done
  setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups test -r "$path" || echo "$path"
}
qx_files=("$(readlink -f "$qx")")
while read -r lib; do qx_files+=("$lib"); done < <(ldd "$qx" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// {print $3}')
for user in nobody daemon; do
  for file in "${qx_files[@]}"; do
    blocked=$(blocked_on_the_way "$user" "$file")
    [ -z "$blocked" ] ||
      skip "the user $user cannot reach $file: $blocked is $(stat -c '%A %U:%G' "$blocked") (a build in a private folder; build where other users may enter to run this test)"
  done
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
loop=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/wait_until.sh"
fail() {
  echo "FAIL: $*"
  for log in "$work"/*/data/Quarnex/qx.log "$work/udisksd.log" "$work/polkitd.log"; do
    [ -f "$log" ] && { echo "--- $log"; tail -25 "$log"; }
  done
  exit 1
}

# The disk: a FAT32 image with a file on a loop device (root's, mode 660).
truncate -s 40M "$work/disk.img"
mkfs.vfat -F 32 -n LOCKED "$work/disk.img" >/dev/null
echo "a file on a disk nobody may read" >"$work/a.txt"
MTOOLS_SKIP_CHECK=1 mcopy -i "$work/disk.img" "$work/a.txt" ::/a.txt || fail "mcopy"
loop=$(losetup -f --show "$work/disk.img" 2>/dev/null) || { loop=; skip "no loop device can be attached"; }
devnum=$(cat /sys/block/"$(basename "$loop")"/dev)
"$qxscan" quick "$loop" --all --save "$work/disk.qxwscan" >/dev/null || fail "qxscan could not save a scan of $loop"
chmod 644 "$work/disk.qxwscan"

# The system bus of the test.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$work/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork >/dev/null 2>&1 &
pids+=($!)
wait_until 60 test -S "$work/bus"
[ -S "$work/bus" ] || fail "the test's bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus

# polkit's rule: the udisks2 actions are granted to nobody alone.
mkdir -p "$work/rules"
cat >"$work/rules/50-quarnex-test.rules" <<'EOF'
polkit.addRule(function(action, subject) {
  if (action.id.indexOf("org.freedesktop.udisks2.") == 0 && subject.user == "nobody")
    return polkit.Result.YES;
});
EOF
chmod 755 "$work/rules"
chmod 644 "$work/rules/50-quarnex-test.rules"
cat >"$work/services.sh" <<EOF
mount -t tmpfs quarnex-test /run || exit 1
mkdir -p /run/udev/data
printf 'I:1\nE:ID_FS_TYPE=vfat\n' >/run/udev/data/b$devnum
mount --bind "$work/rules" /etc/polkit-1/rules.d || exit 1
$polkitd --no-debug >"$work/polkitd.log" 2>&1 &
$udisksd >"$work/udisksd.log" 2>&1 &
trap 'kill \$(jobs -p) 2>/dev/null' TERM
wait
wait
EOF
unshare --mount --propagation private bash "$work/services.sh" &
pids+=($!)
lists_loop() {
  gdbus call --system --dest org.freedesktop.UDisks2 --object-path /org/freedesktop/UDisks2/Manager \
    --method org.freedesktop.UDisks2.Manager.GetBlockDevices '{}' 2>/dev/null | grep -q "$(basename "$loop")"
}
wait_until 90 lists_loop ||
  skip "udisks2 does not start here, or does not list the loop device (see $work/udisksd.log)"
polkit_runs() {
  gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.PolicyKit1 2>/dev/null | grep -q true
}
wait_until 90 polkit_runs || skip "polkitd does not start here (see $work/polkitd.log)"

# QX as `user`, handed the saved scan; prints its log once it has answered.
run_qx() {
  local user=$1 home=$work/$1
  mkdir -p "$home/home" "$home/config/Zentavo" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  # The notice of disks the user may not read, answered "OK" with "Do not
  # show again" at an earlier start: the machine's other disks would keep it
  # open, and the hand-over of the saved scan waits while a box is open.
  printf '[PPMessageBox]\nZentavo20101=23\n' >"$home/config/Zentavo/Quarnex.conf"
  chown -R "$user" "$home"
  setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen QUARNEX_VAULTD_SOCKET="$home/no-vaultd.sock" \
    DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "$qx" "$work/disk.qxwscan" >"$home/out" 2>&1 &
  local pid=$!
  local log=$home/data/Quarnex/qx.log
  # The answer comes once QX has started, listed the disks through udisks2
  # and loaded the scan, which on a busy machine takes what it takes: the
  # wait ends with the answer or with QX's end. The bound only keeps a QX
  # that never answers from running into ctest's time-out without its log.
  local deadline=$((SECONDS + 150))
  while [ $SECONDS -lt $deadline ] && kill -0 $pid 2>/dev/null; do
    grep -q -e "saved scan loaded" -e "no listed disk" "$log" 2>/dev/null && break
    sleep 0.1
  done
  # SIGTERM ends QX as Quit does: once it has exited its log is whole.
  kill -TERM $pid 2>/dev/null
  wait $pid 2>/dev/null
  grep -q -e "saved scan loaded" -e "no listed disk" "$log" 2>/dev/null ||
    { tail -20 "$log" 2>/dev/null; cat "$home/out"; fail "QX as $user never answered the hand-over"; }
  grep -q "Crash of QuarnexWin" "$log" && fail "QX crashed as $user"
}

# The user the rule allows.
run_qx nobody
log=$work/nobody/data/Quarnex/qx.log
setpriv --reuid=nobody --regid=nogroup --clear-groups test -r "$loop" && fail "nobody may read $loop directly; the test proves nothing"
grep -q "can't open $loop through the disk broker" "$log" && fail "udisks2 did not open $loop for nobody"
grep -q "saved scan loaded: $work/disk.qxwscan" "$log" || fail "nobody's QX did not open the scan on $loop"
grep -q "no right to read.*$loop" "$log" && fail "$loop was named as unreadable"
echo "nobody: $loop read through udisks2, its saved scan opened"

# A user no rule allows: refused by polkit, told, nothing opened.
run_qx daemon
log=$work/daemon/data/Quarnex/qx.log
grep -q "can't open $loop through the disk broker: udisks2 was not allowed" "$log" ||
  fail "daemon's QX did not report udisks2's refusal for $loop"
grep -q "no right to read.*$loop" "$log" || fail "the disk daemon may not read is not named"
grep -q "saved scan loaded" "$log" && fail "a scan opened on a disk daemon may not read"
echo "daemon: refused by polkit, $loop named as unreadable"
echo "PASS"
