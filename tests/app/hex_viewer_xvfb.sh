#!/usr/bin/env bash
# The hex viewer in a real X server (Xvfb, 1920 x 1080, openbox as the window
# manager): the gallery opens it on a local file and takes its screenshot
# (kept for a person to look at); the caption band's colour and the address
# column's text are probed. Then a second run's viewer window, found by its
# title, gets Escape from xdotool: it closes and its rectangle is written to
# the profile group "HexFrame". Exit 77 (skipped) when no X server can start.
# Usage: hex_viewer_xvfb.sh GALLERY SHOT.png
set -u
gallery=$1
shot=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb_checks.sh"
skip_without xvfb-run xdotool openbox convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 100000 bytes: a line of text, then every byte value in turn.
python3 -c 'import sys; head = b"Quarnex hex viewer test file: plain text first.\n"
sys.stdout.buffer.write(head + (bytes(range(256)) * 400)[:100000 - len(head)])' >"$work/sample.bin"
rm -f "$shot"

cat >"$work/session.sh" <<'SESSION'
set -u
gallery=$1; file=$2; shot=$3; config=$4
export XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5
"$gallery" --window hex --file "$file" --screenshot "$shot" || { echo "screenshot run failed: $?"; kill $wm; exit 1; }
"$gallery" --window hex --file "$file" &
app=$!
window=
for _ in $(seq 1 100); do
  window=$(xdotool search --name '^Quarnex - Hex viewer$' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then echo "no window titled 'Quarnex - Hex viewer'"; kill $app $wm; exit 1; fi
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 0.3
xdotool key --clearmodifiers Escape
for _ in $(seq 1 50); do
  kill -0 $app 2>/dev/null || break
  sleep 0.1
done
if kill -0 $app 2>/dev/null; then echo "Escape did not close the viewer"; kill $app $wm; exit 1; fi
wait $app
status=$?
kill $wm 2>/dev/null
exit $status
SESSION

output=$(timeout 120 xvfb-run -a -n $((100 + RANDOM % 4000)) -s "-screen 0 1920x1080x24" bash "$work/session.sh" "$gallery" "$work/sample.bin" \
  "$shot" "$work/config" 2>&1)
status=$?
if [ $status -ne 0 ]; then
  if xvfb_could_not_start "$output"; then
    echo "skipped: Xvfb cannot start here: $output"
    exit 77
  fi
  echo "the session failed ($status): $output"
  exit 1
fi
echo "screenshot $shot: $(identify -format '%wx%h' "$shot")"

# The shadow margin is 17 pixels: the content starts at (17, 17).
pixel() { convert "$shot" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
band=$(pixel 617 20)
if [ "$band" != "227,226,224" ]; then
  echo "the caption band is $band, not 227,226,224"
  exit 1
fi
# The address column (x 24-88 of the content, below the band) holds dark text.
darkest=$(convert "$shot" -crop 64x120+41+74 +repage -colorspace gray -format "%[fx:int(255*minima)]" info:)
if [ "$darkest" -gt 100 ]; then
  echo "no address text in the address column (darkest $darkest)"
  exit 1
fi
profile="$work/config/Zentavo/Quarnex.conf"
if ! grep -q '^\[HexFrame\]' "$profile" 2>/dev/null; then
  echo "HexFrame was not written to $profile"
  exit 1
fi
for key in Status Top Left Bottom Right; do
  grep -q "^$key=" "$profile" || { echo "HexFrame has no $key"; exit 1; }
done
echo "band $band, address text darkest $darkest, profile:"
cat "$profile"
