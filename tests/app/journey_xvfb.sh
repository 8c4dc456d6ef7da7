#!/usr/bin/env bash
# The user's journey through the real QX program in a real X server (Xvfb,
# 1920 x 1080, openbox as the window manager), driven by xdotool at the
# places the window's layout fixes, measured from the window's geometry:
#   a FAT32 disk image (MBR, one 300 MiB partition) holding a JPEG, a text
#   file and a text file in a folder, all three deleted with mdel;
#   QX IMAGE with HOME and XDG folders of its own and no protection service;
#   the partition row's methods menu, "Run all recovery methods";
#   the scan's end awaited from the screen (the recovery folder and the
#   Recover button appear);
#   the deleted names' common part typed into the search box, then "Mark all
#   items for recovery" from the results tree's context menu;
#   the destination typed into the recovery-folder edit; Recover; Enter on
#   the finish box;
#   every recovered file's MD5 equal to its original's.
# The machine's own disks are hidden from QX (a private mount namespace with
# an empty /sys/block), so the image's rows are the first rows of the drive
# list whatever machine runs the test. A screenshot after each step is kept
# in ARTEFACTS; a failure names the last step.
# Usage: journey_xvfb.sh QX ARTEFACTS. Exit 77 (skipped) where no X server,
# tool or mount namespace is available.
set -u
qx=$1
artefacts=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb_checks.sh"
skip_without xvfb-run xdotool openbox import convert mkfs.vfat mcopy mmd mdel sfdisk unshare md5sum
if [ "$(id -u)" -ne 0 ] || ! unshare -m sh -c 'mount -t tmpfs none /sys/block' 2>/dev/null; then
  echo "skipped: hiding the machine's disks needs root and a mount namespace"
  exit 77
fi
mkdir -p "$artefacts"
rm -f "$artefacts"/journey-*.png
work=$(mktemp -d)
[ -n "${QX_JOURNEY_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# The disk image and the files it lost.
(
  set -e
  cd "$work"
  convert -size 320x240 plasma:fractal -quality 90 qxj-photo.jpg
  python3 -c "print('\n'.join('line %d of the notes the user lost' % i for i in range(400)))" >qxj-notes.txt
  python3 -c "print('\n'.join('report paragraph %d' % i for i in range(300)))" >qxj-report.txt
  truncate -s 301M disk.img
  echo 'start=2048, type=c' | sfdisk -q disk.img
  mkfs.vfat -F 32 -s 1 -n QXJOURNEY -C part.img 307200 >/dev/null
  mcopy -i part.img qxj-photo.jpg qxj-notes.txt ::
  mmd -i part.img ::docs
  mcopy -i part.img qxj-report.txt ::docs/
  mdel -i part.img ::qxj-photo.jpg ::qxj-notes.txt ::docs/qxj-report.txt
  dd if=part.img of=disk.img bs=512 seek=2048 conv=notrunc,sparse status=none
  rm part.img
) || { echo "the disk image could not be made"; exit 1; }

cp "$(dirname "${BASH_SOURCE[0]}")/../support/wait_until.sh" "$work/"
cat >"$work/session.sh" <<'SESSION'
set -u
qx=$1; work=$2; artefacts=$3
source "$work/wait_until.sh"
step="start"
shots=0
fail() { echo "FAILED at step '$step': $*"; import -window root "$artefacts/journey-failed.png" 2>/dev/null; exit 1; }
shot() {
  shots=$((shots + 1))
  import -window root "$artefacts/journey-$(printf %02d $shots)-$1.png" || fail "no screenshot"
}
# The mean colour of a rectangle of the screen as "r,g,b", and its darkest grey.
mean() {
  import -window root "$work/probe.png"
  convert "$work/probe.png" -crop "$1" +repage -resize 1x1\! -format "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]" info:
}
darkest() { convert "$work/probe.png" -crop "$1" +repage -colorspace gray -format "%[fx:int(255*minima)]" info:; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
# The mapped windows directly below the root, one id a line (a popup menu is
# one of them; xdotool's search passes over popups).
mapped_windows() {
  local id
  xwininfo -root -children | awk '/^ +0x/ {print $1}' | while read -r id; do
    viewable "$id" && echo "$id"
  done
}
# A mapped window not among `before`, larger than a tooltip: the popup menu
# a click opened (it comes once QX has handled the click, late on a busy
# machine). Sets `menu`.
new_menu() {
  local id width height
  for id in $(mapped_windows); do
    grep -qx "$id" <<<"$1" && continue
    width=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^WIDTH=//p')
    height=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^HEIGHT=//p')
    if [ "${width:-0}" -gt 60 ] && [ "${height:-0}" -gt 60 ]; then
      menu=$id
      return 0
    fi
  done
  return 1
}
menu=
# Clicks `button` where the pointer is and waits for the menu it opens.
click_for_menu() {
  local before
  before=$(mapped_windows)
  xdotool click "$1"
  wait_until 60 new_menu "$before" || fail "no menu opened"
}

mkdir -p "$work/home" "$work/config" "$work/data" "$work/runtime" "$work/rescued"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
export QUARNEX_VAULTD_SOCKET=$work/no-vaultd.sock QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
sleep 0.5
unshare -m sh -c "mount -t tmpfs none /sys/block && exec '$qx' '$work/disk.img'" >"$work/qx.out" 2>&1 &
app=$!

step="the window appears"
win=
for _ in $(seq 1 100); do
  win=$(xdotool search --onlyvisible --name '^Quarnex$' 2>/dev/null | head -1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no window titled 'Quarnex'"
eval "$(xdotool getwindowgeometry --shell "$win")"
# The content inside the shadow margin (17 left and top, 16 right and bottom).
L=$((X + 17)); T=$((Y + 17)); R=$((X + WIDTH - 16)); B=$((Y + HEIGHT - 16))
# True once something dark (a row's title or icon) is drawn in the list
# where the row `1` (1: the disk, 2: its partition) stands.
row_drawn() {
  import -window root "$work/probe.png"
  [ "$(darkest "400x50+$((L + 30))+$((T + 28 + 62 * $1))")" -lt 100 ]
}
# The disk list is read after the first paint.
wait_until 60 row_drawn 1 || fail "the disk's row did not appear"
shot start

step="the partition row's methods menu"
# The disk row is the first row (62 pixels from T+98); the arrow keys open
# it and go to its partition, the second row.
xdotool mousemove $((L + 100)) $((T + 98 + 31)) click 1
sleep 0.3
xdotool key Right Right
wait_until 60 row_drawn 2 || fail "the partition's row did not appear"
xdotool mousemove $((R - 231)) $((T + 98 + 62 + 31))
click_for_menu 1
shot methods-menu

step="Run all recovery methods"
xdotool key Down Return
# The scan's end: the recovery-folder edit (light blue) and the Recover
# button (blue with dark text) appear.
done=
for _ in $(seq 1 120); do
  sleep 0.5
  edit=$(mean "200x12+$((L + 400))+$((T + 112))")
  button=$(mean "150x32+$((R - 168))+$((T + 103))")
  IFS=, read -r er eg eb <<<"$edit"
  IFS=, read -r br bg bb <<<"$button"
  if [ "$eb" -gt 180 ] && [ "$er" -lt 120 ] && [ "$bb" -gt 150 ] && [ "$br" -lt 90 ] &&
    [ "$(darkest "150x32+$((R - 168))+$((T + 103))")" -lt 60 ]; then
    done=1
    break
  fi
done
[ -n "$done" ] || fail "the Recover button did not appear (edit $edit, button $button)"
shot scan-finished

step="the deleted names in the search box"
xdotool mousemove $((L + 100)) $((T + 200)) click 1
sleep 0.2
xdotool type --delay 40 "qxj-"
sleep 3  # the list is rebuilt 2 s after the last key
shot searched

step="Mark all items for recovery"
xdotool mousemove $((L + 420)) $((T + 154 + 32 + 14))
click_for_menu 3
xdotool key Down Return
menu_gone() { ! viewable "$menu"; }
wait_until 30 menu_gone || fail "the menu stayed"
sleep 0.3
shot files-ticked

step="the destination"
xdotool mousemove $((L + 400)) $((T + 119)) click --repeat 3 1
sleep 0.2
xdotool key ctrl+a
xdotool type --delay 10 "$work/rescued"
sleep 0.3
shot destination

step="Recover"
# A click on the empty part of the results first closes the folder
# completion's list, which would take the click.
xdotool mousemove $((L + 700)) $((B - 40)) click 1
sleep 0.3
xdotool mousemove $((R - 93)) $((T + 119)) click 1
box=
for _ in $(seq 1 120); do
  box=$(xdotool search --onlyvisible --name '^Data recovery finished$' 2>/dev/null | head -1)
  [ -n "$box" ] && break
  sleep 0.25
done
[ -n "$box" ] || fail "no finish box"
sleep 0.5
shot finish-box

step="Enter on the finish box"
xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box" 2>/dev/null
xdotool key Return
for _ in $(seq 1 40); do
  [ -z "$(xdotool search --onlyvisible --name '^Data recovery finished$' 2>/dev/null)" ] && break
  sleep 0.25
done
[ -z "$(xdotool search --onlyvisible --name '^Data recovery finished$' 2>/dev/null)" ] || fail "the finish box stayed"
shot after-recovery

step="the recovered files"
for name in qxj-photo.jpg qxj-notes.txt qxj-report.txt; do
  want=$(md5sum <"$work/$name" | cut -d' ' -f1)
  found=
  while IFS= read -r copy; do
    [ "$(md5sum <"$copy" | cut -d' ' -f1)" = "$want" ] && found=$copy
  done < <(find "$work/rescued" -type f -name "$name")
  [ -n "$found" ] || fail "$name was not recovered whole (files: $(cd "$work/rescued" && find . -type f | head -20 | tr '\n' ' '))"
  echo "$name: ${found#$work/rescued/} $want"
done
kill $app 2>/dev/null
wait $app 2>/dev/null
exit 0
SESSION

output=$(timeout 170 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/session.sh" "$qx" "$work" "$artefacts" 2>&1)
status=$?
echo "$output"
if [ $status -ne 0 ]; then
  if xvfb_could_not_start "$output"; then
    echo "skipped: Xvfb cannot start here"
    exit 77
  fi
  [ $status -eq 124 ] && echo "the journey took more than 170 s"
  [ -f "$work/qx.out" ] && tail -20 "$work/qx.out"
  [ -f "$work/data/Quarnex/qx.log" ] && tail -30 "$work/data/Quarnex/qx.log"
  exit 1
fi
echo "screenshots in $artefacts: $(cd "$artefacts" && ls journey-*.png | tr '\n' ' ')"
