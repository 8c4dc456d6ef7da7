#!/usr/bin/env bash
# Seeds for preview_decode_fuzzer: small pictures of each format the preview
# reads, made with ImageMagick, opj_compress and heif-enc, each behind the fuzzer's
# three leading bytes (extension index as in preview_decode_fuzzer.cpp, then
# the box). Usage: make_preview_seeds.sh OUTPUT-FOLDER
set -euo pipefail
out=${1:?the output folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seed() {  # seed INDEX FILE
  { printf "\\x$(printf %02x "$1")\\x10\\x10"; cat "$2"; } >"$out/$(basename "$2")"
}
source_picture=(-size 48x32 gradient:red-blue)
convert "${source_picture[@]}" "$work/p.jpg" && seed 1 "$work/p.jpg"
convert "${source_picture[@]}" -alpha set -channel A -evaluate set 50% PNG32:"$work/p.png" && seed 2 "$work/p.png"
convert "${source_picture[@]}" "$work/p.gif" && seed 3 "$work/p.gif"
convert "${source_picture[@]}" "$work/p.bmp" && seed 4 "$work/p.bmp"
convert -size 16x16 gradient:red-blue "$work/p.ico" && seed 5 "$work/p.ico"
convert "${source_picture[@]}" "$work/p.tif" && seed 6 "$work/p.tif"
convert "${source_picture[@]}" "$work/p.webp" && seed 7 "$work/p.webp"
convert "${source_picture[@]}" "$work/p.tga" && seed 8 "$work/p.tga"
convert "${source_picture[@]}" "$work/p.psd" && seed 9 "$work/p.psd"
convert "${source_picture[@]}" "$work/p.ppm" && seed 21 "$work/p.ppm"
if command -v opj_compress >/dev/null; then
  opj_compress -i "$work/p.ppm" -o "$work/p.jp2" >/dev/null && seed 10 "$work/p.jp2"
fi
if command -v heif-enc >/dev/null; then
  convert "${source_picture[@]}" PNG24:"$work/rgb.png"
  heif-enc -q 50 -o "$work/p.heic" "$work/rgb.png" >/dev/null && seed 20 "$work/p.heic"
fi
convert "${source_picture[@]}" "$work/p.pcx" && seed 15 "$work/p.pcx"
convert "${source_picture[@]}" "$work/p.sgi" && seed 16 "$work/p.sgi"
convert "${source_picture[@]}" "$work/p.hdr" && seed 13 "$work/p.hdr"
convert "${source_picture[@]}" "$work/p.dds" && seed 14 "$work/p.dds"
