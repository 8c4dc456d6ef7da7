#!/usr/bin/env bash
# The window while the saved scan's disk sample is compared and taken on a
# disk whose every read takes 3 s (a failing disk's retries; an LD_PRELOAD
# shim, slow_reads.c, slows the image's reads once the scan's disk is listed):
# the largest lateness of QX's 10 ms GUI heartbeat (QX_HEARTBEAT_LOG), under
# Xvfb with openbox, goal under 100 ms each:
#   1. loading a saved scan of that disk (handed over, as the file manager
#      does); a question the load asks is answered after the measurement;
#   2. saving the session of that disk (Save session, the proposed name).
# Usage: bench/app/slow_disk_sample.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
qx=$build/app/shell/QX
qxscan=$build/tools/qxscan
[ -x "$qx" ] && [ -x "$qxscan" ] || { echo "missing $qx or $qxscan (build QX and qxscan)"; exit 1; }
work=$(mktemp -d)
[ -n "${QX_BENCH_KEEP:-}" ] && echo "work: $work" || trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/slow_reads.so" "$here/slow_reads.c" -ldl

# A FAT32 card whose 12 pictures were deleted, deep-scanned (the pictures
# carved) and saved with its sample.
img=$work/card.img
truncate -s 64M "$img"
mkfs.vfat -F 32 "$img" >/dev/null
for i in $(seq 1 12); do
  convert -seed "$i" -size 400x300 plasma:fractal "$work/photo$i.jpg"
  MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$work/photo$i.jpg" ::/
done
for i in $(seq 1 12); do MTOOLS_SKIP_CHECK=1 mdel -i "$img" "::/photo$i.jpg"; done
"$qxscan" deep "$img" --out "$work/carved" --save "$work/card.qxwscan" >/dev/null 2>&1

cat >"$work/session.sh" <<'SESSION'
set -u
work=$1; qx=$2; img=$3
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5
fresh() {
  rm -rf "$work/user" && mkdir -p "$work/user/runtime" "$work/user/data" "$work/user/config" "$work/user/home" &&
    chmod 700 "$work/user/runtime"
  export XDG_RUNTIME_DIR=$work/user/runtime XDG_DATA_HOME=$work/user/data XDG_CONFIG_HOME=$work/user/config
  export HOME=$work/user/home
}
start_qx() {  # QX with the shim and the heartbeat; its window id
  rm -f "$work/slow" "$work/heartbeat"
  QX_HEARTBEAT_LOG=$work/heartbeat LD_PRELOAD=$work/slow_reads.so "$qx" >/dev/null 2>&1 &
  pid=$!
  wid=$(timeout 30 xdotool search --sync --onlyvisible --pid $pid | head -1)
  sleep 2
  # The notice of this machine's disks QX may not read holds hand-overs back.
  for w in $(xdotool search --onlyvisible --name "Disks Quarnex may not read" 2>/dev/null); do
    xdotool windowactivate --sync "$w" key Return
  done
  sleep 1
  "$qx" "$img" >/dev/null 2>&1  # the image listed, at full speed
  sleep 2
}
worst() { cut -d' ' -f1 "$work/heartbeat"; }
# The heartbeat keeps its worst since the window's first paint: the worst
# before the measured step is printed beside it (the step added nothing
# when both are the same).
export QT_QPA_PLATFORM=xcb QUARNEX_VAULTD_SOCKET=$work/no-vaultd.sock
export QX_SLOW_IMAGE=$img QX_SLOW_WHILE=$work/slow QX_SLOW_MS=3000

# 1. The load.
fresh
start_qx
sleep 0.6
before=$(worst)
touch "$work/slow"
started=$(date +%s)
"$qx" "$work/card.qxwscan" >/dev/null 2>&1
# Until the scan is listed or a question is up (at most two minutes).
for _ in $(seq 1 240); do
  grep -q "saved scan loaded" "$work/user/data/Quarnex/qx.log" 2>/dev/null && break
  [ "$(xdotool search --onlyvisible --name "Disk not verified" 2>/dev/null | wc -l)" -gt 0 ] && break
  sleep 0.5
done
sleep 1.5
echo "load:  worst GUI lateness $(worst) ms, $before ms before it ($(($(date +%s) - started)) s until the scan was listed or a question asked)"
rm -f "$work/slow"
kill $pid; wait $pid 2>/dev/null

# 2. The save, of the scan loaded at full speed.
fresh
start_qx
"$qx" "$work/card.qxwscan" >/dev/null 2>&1
sleep 3
xdotool key --window "$(xdotool search --onlyvisible --name "Disk not verified" 2>/dev/null | head -1)" Return 2>/dev/null || true
sleep 1
sleep 0.6
before=$(worst)
eval "$(xdotool getwindowgeometry --shell "$wid")"
touch "$work/slow"
started=$(date +%s)
# Save session: the button at (516..685, 16..47) of the content, which lies
# centred in the window (1344 x 648 at most), 17 px in at least (its shadow).
mx=$(((WIDTH - 1344) / 2)); my=$(((HEIGHT - 648) / 2))
[ "$mx" -lt 17 ] && mx=17
[ "$my" -lt 17 ] && my=17
xdotool mousemove --window "$wid" $((mx + 595)) $((my + 31)) click 1
sleep 1
xdotool key Return  # the proposed name in the save dialog
for _ in $(seq 1 360); do
  [ -n "$(find "$work/user/home" -name '*.qxwscan' 2>/dev/null)" ] && break
  sleep 0.5
done
sleep 1.5
echo "save:  worst GUI lateness $(worst) ms, $before ms before it ($(($(date +%s) - started)) s until the file was written)"
rm -f "$work/slow"
kill $pid; wait $pid 2>/dev/null
kill $wm
SESSION
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/session.sh" "$work" "$qx" "$img"
