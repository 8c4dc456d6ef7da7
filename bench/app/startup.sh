#!/usr/bin/env bash
# QX's start, under Xvfb with openbox, medians of N runs, against an anchor
# of the same run: uikit-gallery (Qt, the fonts, the skin and a frameless
# window, without the program's start-up).
#   1. exec to the window mapped (xdotool search --sync): QX / gallery,
#      goal at most 1.5; the same with a service socket that accepts and
#      never answers (the window must not wait for the service);
#   2. a second start's hand-over (exec until the second process exits)
#      against a first start's exec-to-mapped, goal at most 0.3;
#   3. 20 disk images handed over after the first paint: the largest
#      lateness of a 10 ms GUI heartbeat (QX_HEARTBEAT_LOG), goal 100 ms.
# Usage: bench/app/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-7}
qx=$build/app/shell/QX
gallery=$build/tools/uikit-gallery/uikit-gallery
for f in "$qx" "$gallery"; do [ -x "$f" ] || { echo "missing $f (build the qx and uikit-gallery targets)"; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 20 small FAT32 images to hand over.
for i in $(seq 1 20); do
  truncate -s 33M "$work/img$i.img"
  mkfs.vfat -F 32 "$work/img$i.img" >/dev/null
done

cat >"$work/silent_service.py" <<'PY'
# Accepts connections on a Unix socket and never answers.
import os, socket, sys, time
path = sys.argv[1]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(64)
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
PY

cat >"$work/session.sh" <<'SESSION'
set -u
work=$1; qx=$2; gallery=$3; runs=$4
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5
now() { date +%s%N; }
# Milliseconds from exec to the first mapped window of the program.
mapped_ms() {
  local start pid end
  start=$(now)
  "$@" >/dev/null 2>&1 &
  pid=$!
  timeout 30 xdotool search --sync --onlyvisible --pid $pid >/dev/null 2>&1
  end=$(now)
  echo $(( (end - start) / 1000000 )) $pid
}
fresh() {  # a new user's folders for one QX run
  rm -rf "$work/user" && mkdir -p "$work/user/runtime" "$work/user/data" "$work/user/config" && chmod 700 "$work/user/runtime"
  export XDG_RUNTIME_DIR=$work/user/runtime XDG_DATA_HOME=$work/user/data XDG_CONFIG_HOME=$work/user/config
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
export QT_QPA_PLATFORM=xcb
export QUARNEX_VAULTD_SOCKET=$work/no-vaultd.sock
: >"$work/gallery.ms"; : >"$work/qx.ms"; : >"$work/qx-silent.ms"; : >"$work/handover.ms"
for run in $(seq 1 "$runs"); do
  read -r ms pid < <(mapped_ms "$gallery"); echo "$ms" >>"$work/gallery.ms"; kill $pid; wait $pid 2>/dev/null
  fresh
  read -r ms pid < <(mapped_ms "$qx"); echo "$ms" >>"$work/qx.ms"
  # The hand-over of a second start, while the first runs.
  start=$(now); "$qx" "$work/img1.img" >/dev/null 2>&1; end=$(now)
  echo $(( (end - start) / 1000000 )) >>"$work/handover.ms"
  kill $pid; wait $pid 2>/dev/null
  # A service that accepts and never answers.
  fresh
  rm -f "$work/silent.sock"
  python3 "$work/silent_service.py" "$work/silent.sock" & silent=$!
  for _ in $(seq 1 50); do [ -S "$work/silent.sock" ] && break; sleep 0.05; done
  read -r ms pid < <(QUARNEX_VAULTD_SOCKET=$work/silent.sock mapped_ms "$qx"); echo "$ms" >>"$work/qx-silent.ms"
  kill $pid; wait $pid 2>/dev/null
  kill $silent; wait $silent 2>/dev/null
done

# 20 images handed over after the first paint, the heartbeat watching.
fresh
export QX_HEARTBEAT_LOG=$work/heartbeat
read -r ms pid < <(mapped_ms "$qx")
sleep 1
for i in $(seq 1 20); do "$qx" "$work/img$i.img" >/dev/null 2>&1; done
sleep 3
attached=$(grep -c "second instance: load" "$work/user/data/Quarnex/qx.log" || true)
heartbeat=$(cat "$work/heartbeat")
kill $pid; wait $pid 2>/dev/null
unset QX_HEARTBEAT_LOG

g=$(median <"$work/gallery.ms"); q=$(median <"$work/qx.ms"); s=$(median <"$work/qx-silent.ms"); h=$(median <"$work/handover.ms")
echo "runs: $runs (medians)"
echo "gallery exec-to-mapped:           $g ms (anchor)"
echo "QX exec-to-mapped:                $q ms  ratio $(awk -v a=$q -v b=$g 'BEGIN{printf "%.2f", a/b}')  (goal <= 1.5)"
echo "QX, silent service socket:        $s ms  ratio $(awk -v a=$s -v b=$g 'BEGIN{printf "%.2f", a/b}')  (goal <= 1.5)"
echo "second start's hand-over:         $h ms  ratio to a first start $(awk -v a=$h -v b=$q 'BEGIN{printf "%.2f", a/b}')  (goal <= 0.3)"
echo "20 images handed over: $attached taken; heartbeat worst lateness $(echo $heartbeat | cut -d' ' -f1) ms over $(echo $heartbeat | cut -d' ' -f2) ticks  (goal <= 100)"
echo "  in that worst beat the GUI thread ran $(echo $heartbeat | cut -d' ' -f3) ms and waited $(echo $heartbeat | cut -d' ' -f4) ms for a processor"
kill $wm
SESSION
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/session.sh" "$work" "$qx" "$gallery" "$runs"
