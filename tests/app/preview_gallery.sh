#!/usr/bin/env bash
# The gallery's preview popup on local files, offscreen, as a person would
# look at it: a photo made by ImageMagick shows its picture (its colour at
# the centre, the title bar and accent line above it), and a file of random
# bytes shows the placeholder with "Preview not available" (the placeholder's
# light grey at the centre, white text under it). The screenshots are kept.
# Exit 77 (skipped) without ImageMagick.
# Usage: preview_gallery.sh GALLERY OUTPUT-FOLDER
set -u
gallery=$1
out=$2
command -v convert >/dev/null || { echo "skipped: convert is not installed"; exit 77; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 900x600 'xc:rgb(30,140,60)' -quality 92 "$work/photo.jpg" || exit 1
head -c 30000 /dev/urandom >"$work/random.jpg"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config
fail() { echo "FAIL: $*"; exit 1; }
# The colour at a point of a screenshot, as "r,g,b".
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }
near() {  # near "r,g,b" "r,g,b" tolerance
  local IFS=,; read -r a b c <<<"$1"; read -r x y z <<<"$2"
  for d in $((a - x)) $((b - y)) $((c - z)); do [ ${d#-} -le $3 ] || return 1; done
}

timeout 60 "$gallery" --window preview --file "$work/photo.jpg" --screenshot "$out/preview_photo.png" 2>/dev/null ||
  fail "the photo's screenshot was not taken"
read -r width height < <(convert "$out/preview_photo.png" -format "%w %h" info:)
near "$(pixel "$out/preview_photo.png" 40 2)" "63,67,70" 2 || fail "title bar: $(pixel "$out/preview_photo.png" 40 2)"
near "$(pixel "$out/preview_photo.png" 40 30)" "70,184,246" 2 || fail "accent line: $(pixel "$out/preview_photo.png" 40 30)"
centre_y=$(( 31 + (height - 31) / 2 ))
near "$(pixel "$out/preview_photo.png" $((width / 2)) $centre_y)" "30,140,60" 12 ||
  fail "the photo's centre: $(pixel "$out/preview_photo.png" $((width / 2)) $centre_y)"

timeout 60 "$gallery" --window preview --file "$work/random.jpg" --screenshot "$out/preview_random.png" 2>/dev/null ||
  fail "the random file's screenshot was not taken"
centre=$(pixel "$out/preview_random.png" $((width / 2)) $centre_y)
near "$centre" "63,67,70" 12 && fail "random bytes were shown as a picture"
near "$centre" "30,140,60" 12 && fail "random bytes were shown as the photo"
# "Preview not available" in white, 5 to 34 pixels under the 128-pixel placeholder.
white=$(convert "$out/preview_random.png" -crop "$((width - 20))x29+10+$((centre_y + 64 + 5))" -colorspace gray \
  -threshold 80% -format "%[fx:int(mean*w*h)]" info:)
[ "$white" -gt 40 ] || fail "no text under the placeholder ($white light pixels)"
echo "ok: $out/preview_photo.png $out/preview_random.png"
