#!/usr/bin/env bash
# The errors log, the about box, the preferences and the tutorial in a real X server (Xvfb,
# 1920 x 1080, openbox as the window manager), each opened by the gallery
# over its own window: a screenshot of each is kept beside SHOT_PREFIX for a
# person to look at and probed. Then xdotool drags the about box by a free
# point (its geometry before and after must differ by the drag), and Escape
# sent by xdotool closes the log view, which writes its "LogView" rectangle,
# and the preferences window, which writes "ExcludeList".
# Exit 77 (skipped) when no X server can start.
# Usage: secondary_windows_xvfb.sh GALLERY SHOT_PREFIX
set -u
gallery=$1
prefix=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb_checks.sh"
skip_without xvfb-run xdotool openbox convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$prefix"-*.png

cat >"$work/session.sh" <<'SESSION'
set -u
gallery=$1; prefix=$2; config=$3
export XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5
for window in log about preferences tutorial; do
  "$gallery" --window $window --screenshot "$prefix-$window.png" || { echo "$window screenshot failed: $?"; kill $wm; exit 1; }
done
# Finds the window titled $1 (waiting up to 10 s).
find_window() {
  local id=
  for _ in $(seq 1 100); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
geometry() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9-]*,[0-9-]*\).*/\1/p'; }

"$gallery" --window about &
app=$!
about=$(find_window 'About Quarnex')
if [ -z "$about" ]; then echo "no window titled 'About Quarnex'"; kill $app $wm; exit 1; fi
sleep 0.5
before=$(geometry "$about")
eval "$(xdotool getwindowgeometry --shell "$about")"
# A free point of the content, below the picture.
xdotool mousemove $((X + 17 + 175)) $((Y + 17 + 400))
sleep 0.2
xdotool mousedown 1
for step in 1 2 3 4 5 6; do xdotool mousemove_relative -- 10 -5; sleep 0.05; done
xdotool mouseup 1
sleep 0.5
after=$(geometry "$about")
kill $app
wait $app 2>/dev/null
echo "about box moved from $before to $after"
if [ "$before" = "$after" ] || [ -z "$after" ]; then echo "the drag did not move the about box"; kill $wm; exit 1; fi

"$gallery" --window log &
app=$!
log=$(find_window 'Quarnex - Errors')
if [ -z "$log" ]; then echo "no window titled 'Quarnex - Errors'"; kill $app $wm; exit 1; fi
xdotool windowactivate --sync "$log" 2>/dev/null || xdotool windowfocus --sync "$log"
sleep 0.3
xdotool key --clearmodifiers Escape
for _ in $(seq 1 50); do
  [ -n "$(xdotool search --name '^Quarnex - Errors$' 2>/dev/null)" ] || break
  sleep 0.1
done
if [ -n "$(xdotool search --name '^Quarnex - Errors$' 2>/dev/null)" ]; then
  echo "Escape did not close the log view"; kill $app $wm; exit 1
fi
kill $app 2>/dev/null
wait $app 2>/dev/null

"$gallery" --window preferences &
app=$!
preferences=$(find_window 'Quarnex - Preferences')
if [ -z "$preferences" ]; then echo "no window titled 'Quarnex - Preferences'"; kill $app $wm; exit 1; fi
xdotool windowactivate --sync "$preferences" 2>/dev/null || xdotool windowfocus --sync "$preferences"
sleep 0.3
xdotool key --clearmodifiers Escape
for _ in $(seq 1 50); do
  [ -n "$(xdotool search --name '^Quarnex - Preferences$' 2>/dev/null)" ] || break
  sleep 0.1
done
if [ -n "$(xdotool search --name '^Quarnex - Preferences$' 2>/dev/null)" ]; then
  echo "Escape did not close the preferences window"; kill $app $wm; exit 1
fi
kill $app 2>/dev/null
wait $app 2>/dev/null
kill $wm 2>/dev/null
exit 0
SESSION

output=$(timeout 150 xvfb-run -a -n $((100 + RANDOM % 4000)) -s "-screen 0 1920x1080x24" bash "$work/session.sh" "$gallery" "$prefix" \
  "$work/config" 2>&1)
status=$?
if [ $status -ne 0 ]; then
  if xvfb_could_not_start "$output"; then
    echo "skipped: Xvfb cannot start here: $output"
    exit 77
  fi
  echo "the session failed ($status): $output"
  exit 1
fi
echo "$output" | grep -v QStandardPaths

# The shadow margin is 17 pixels: the content starts at (17, 17).
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }
probe() {
  local got
  got=$(pixel "$prefix-$1.png" $2 $3)
  if [ "$got" != "$4" ]; then echo "$1 at ($2, $3) is $got, not $4"; exit 1; fi
  echo "$1 at ($2, $3): $got"
}
probe log 617 20 "227,226,224"    # the caption band
probe log 19 400 "253,252,250"    # the background left of the text
probe about 192 37 "255,255,255"  # white above the picture
probe preferences 317 20 "227,226,224"  # the caption band
probe preferences 19 400 "253,252,250"  # the background left of the tree
probe tutorial 337 37 "255,255,255"
for window in about tutorial; do
  # Text in RGB(74, 74, 74) somewhere in the title's rectangle.
  darkest=$(convert "$prefix-$window.png" -crop 300x40+47+52 +repage -colorspace gray -format "%[fx:int(255*minima)]" info:)
  [ "$window" = about ] && darkest=$(convert "$prefix-$window.png" -crop 310x40+37+307 +repage -colorspace gray -format "%[fx:int(255*minima)]" info:)
  if [ "$darkest" -gt 110 ]; then echo "$window: no title text (darkest $darkest)"; exit 1; fi
done
profile="$work/config/Zentavo/Quarnex.conf"
if ! grep -q '^\[LogView\]' "$profile" 2>/dev/null; then
  echo "LogView was not written to $profile"
  exit 1
fi
echo "LogView written:"
sed -n '/^\[LogView\]/,/^$/p' "$profile"
if ! grep -qE '^ExcludeList="?html;xml;"?$' "$profile"; then
  echo "Escape did not write ExcludeList to $profile"
  exit 1
fi
echo "ExcludeList written: $(grep '^ExcludeList=' "$profile")"
