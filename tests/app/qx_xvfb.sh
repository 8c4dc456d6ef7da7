#!/usr/bin/env bash
# QX in a real X server (Xvfb, openbox as the window manager, trayer as an
# XEmbed tray host), started as a user starts it:
# - its start page is painted (the screenshot is not blank);
# - its notification-area icon is docked in the tray (the X tree);
# - a right click on the icon opens the icon's menu (screenshot kept);
# - a double click on the icon restores the minimised window;
# - a tray host killed and started again gets the icon back;
# - `gio launch` of the installed desktop entry with a saved scan hands the
#   scan to the running QX, which opens it.
# Exit 77 (skipped) when a tool is missing or no X server can start.
# Usage: qx_xvfb.sh BUILD_DIR QXSCAN SHOT_PREFIX
set -u
build=$1
qxscan=$2
prefix=$3
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb_checks.sh"
skip_without xvfb-run xdotool openbox trayer xwininfo xprop import convert gio mkfs.vfat mcopy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$prefix"-*.png
mkdir -p "$work/home" "$work/config/Zentavo" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
# The notice of disks the user may not read (a container's devices),
# answered "OK" with "Do not show again" at an earlier start: a modal box
# holds the icon's events back, and on a busy machine it may come at any
# moment of the start.
printf '[PPMessageBox]\nZentavo20101=23\n' >"$work/config/Zentavo/Quarnex.conf"

# The installed program, for the desktop entry's launch.
DESTDIR=$work/dest cmake --install "$build" --prefix /usr >/dev/null || { echo "install failed"; exit 1; }
# A saved scan of a small FAT32 image, made by the headless driver.
truncate -s 40M "$work/disk.img"
mkfs.vfat -F 32 "$work/disk.img" >/dev/null
echo "a file" >"$work/a.txt"
MTOOLS_SKIP_CHECK=1 mcopy -i "$work/disk.img" "$work/a.txt" ::/a.txt
HOME=$work/home XDG_DATA_HOME=$work/data "$qxscan" quick "$work/disk.img" --all --save "$work/disk scan.qxwscan" >/dev/null ||
  { echo "qxscan could not save a scan"; exit 1; }

cp "$(dirname "${BASH_SOURCE[0]}")/../support/wait_until.sh" "$work/"
cat >"$work/session.sh" <<'SESSION'
set -u
work=$1; prefix=$2
source "$work/wait_until.sh"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
export QUARNEX_VAULTD_SOCKET=$work/no-vaultd.sock QT_QPA_PLATFORM=xcb
log=$work/data/Quarnex/qx.log
fail() { echo "FAIL: $*"; [ -f "$log" ] && tail -20 "$log"; kill $app $tray $wm 2>/dev/null; exit 1; }
tray_up() { xwininfo -root -tree | grep -q '"panel": ("panel" "trayer")'; }
start_tray() {
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 >/dev/null 2>&1 &
  tray=$!
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
# The icon: the window named Quarnex inside trayer's panel, once docked and
# mapped (it takes clicks from then on); prints "ID X Y".
find_icon() {
  local deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ]; do
    local line id
    line=$(xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ {p=1} p && /"Quarnex": \("QX"/ {print; exit}')
    id=$(echo "$line" | awk '{print $1}')
    if [ -n "$id" ] && viewable "$id"; then
      eval "$(xdotool getwindowgeometry --shell "$id")"
      echo "$id $((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
hidden() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN; }

openbox >/dev/null 2>&1 &
wm=$!
start_tray
wait_until 60 tray_up || fail "trayer's panel never appeared"
"$work/dest/usr/bin/QX" &
app=$!
main=$(timeout 60 xdotool search --sync --onlyvisible --name '^Quarnex$' | head -1)
[ -n "$main" ] || fail "no main window"
# The start page is painted once the screen shows more than a blank's few colours.
painted() {
  import -window root "$prefix-start.png"
  colours=$(convert "$prefix-start.png" -format %k info:)
  [ "$colours" -gt 30 ]
}
wait_until 60 painted || fail "the screenshot is blank ($colours colours)"
echo "start page: $colours colours"

read -r icon ix iy < <(find_icon) || fail "the icon is not docked in the tray"
echo "tray icon $icon at $ix,$iy"

# A right click opens the menu: a window of QX pops up under the pointer,
# larger than the icon and mapped (xdotool's search passes over popups).
menu_shown() {
  local under
  under=$(xdotool getmouselocation --shell | sed -n 's/^WINDOW=//p')
  [ -n "$under" ] && [ "$(xdotool getwindowname "$under" 2>/dev/null)" = Quarnex ] && viewable "$under" || return 1
  eval "$(xdotool getwindowgeometry --shell "$under")"
  [ "$WIDTH" -gt 60 ] && [ "$HEIGHT" -gt 60 ] && menu=$under
}
menu=
for attempt in 1 2 3; do
  xdotool mousemove --sync "$ix" "$iy"
  xdotool click 3
  # The menu comes once QX has handled the click, late on a busy machine.
  wait_until 30 menu_shown && break
  echo "no menu after right click $attempt"
  # Whatever took the click (a notice's balloon, a grab left by the box)
  # is let go before the next try.
  xdotool key Escape
  xdotool mousemove "$ix" $((iy + 200)) click 1
  sleep 0.5
done
[ -n "$menu" ] || fail "no menu after a right click on the icon"
sleep 0.3
import -window root "$prefix-tray-menu.png"
eval "$(xdotool getwindowgeometry --shell "$menu")"
echo "tray menu ${WIDTH}x${HEIGHT} at $X,$Y"
xdotool key Escape
menu_closed() { ! viewable "$menu"; }
wait_until 30 menu_closed || fail "Escape did not close the menu"

# A double click restores the minimised window.
xdotool windowminimize --sync "$main" 2>/dev/null || xdotool windowminimize "$main"
wait_until 30 hidden "$main" || fail "the window did not minimise"
read -r icon ix iy < <(find_icon)
xdotool mousemove "$ix" "$iy" click --repeat 2 --delay 60 1
shown() { ! hidden "$main"; }
wait_until 30 shown || fail "a double click on the icon did not restore the window"
echo "restored by a double click"

# The tray host goes and comes back: the icon docks again.
kill $tray
wait $tray 2>/dev/null
sleep 0.5
start_tray
wait_until 60 tray_up || fail "trayer's panel did not come back"
read -r icon ix iy < <(find_icon) || fail "the icon did not come back to the new tray"
echo "docked again as $icon"

# The installed desktop entry opens the image (attached) and then its saved
# scan in the running QX.
launch() {
  PATH=$work/dest/usr/bin:$PATH gio launch "$work/dest/usr/share/applications/com.zentavo.Quarnex.desktop" "$1" ||
    fail "gio launch $1 failed"
  wait_until 60 grep -q "second instance: load $1" "$log" || fail "the running QX was not handed $1"
}
launch "$work/disk.img"
sleep 1
launch "$work/disk scan.qxwscan"
wait_until 60 grep -q "saved scan loaded: $work/disk scan.qxwscan" "$log" || fail "the scan was not opened on its image"
[ "$(grep -c 'Start QX version' "$log")" = 1 ] || fail "the launch made a second window"
sleep 2
import -window root "$prefix-loaded.png"
# Nothing on the way crashed (a hand-over served inside the socket's own
# signal once ran on a socket deleted by the load's nested event loop).
grep -q "Crash of QuarnexWin" "$log" && fail "QX crashed"
kill $app $tray $wm 2>/dev/null
wait $app 2>/dev/null
echo "PASS"
SESSION
xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/session.sh" "$work" "$prefix" >"$work/out" 2>&1
status=$?
cat "$work/out"
if [ $status -ne 0 ] && ! grep -q -e FAIL -e PASS "$work/out"; then
  echo "skipped: no X server could start"
  exit 77
fi
exit $status
