#!/usr/bin/env bash
# Seeds for preview_decode_fuzzer: small pictures of each format the preview
# reads, made with ImageMagick, opj_compress and heif-enc (and DNGs laid out
# here with Python's struct), each behind the fuzzer's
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
# DNGs as cameras write them: the raw data a 32 x 32 16-bit RGGB CFA strip,
# once as the first directory, once in a SubIFD under a JPEG preview.
convert -size 32x32 xc:red -quality 80 "$work/preview.jpg"
python3 - "$work" <<'PYTHON'
import struct, sys
work = sys.argv[1]
jpeg = open(work + "/preview.jpg", "rb").read()

def dng(with_preview):
    out = bytearray(b"II*\0\0\0\0\0")
    def data(blob):
        if len(out) % 2: out.append(0)
        at = len(out); out.extend(blob); return at
    def directory(entries, next_ifd=0):
        entries = sorted(entries)
        blob = struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            blob += struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")
        return data(blob + struct.pack("<I", next_ifd))
    short = lambda v: struct.pack("<H", v)
    long_ = lambda v: struct.pack("<I", v)
    strip = b"".join(struct.pack("<H", (3000, 1500, 1500, 600)[(y % 2) * 2 + x % 2]) for y in range(32) for x in range(32))
    strip_at = data(strip)
    matrix_at = data(b"".join(struct.pack("<iI", n, 10000) for n in (32406, -15372, -4986, -9689, 18758, 415, 557, -2040, 10570)))
    model_at = data(b"Quarnex Seed Camera\0")
    raw = [(254, 4, 1, long_(0)), (256, 4, 1, long_(32)), (257, 4, 1, long_(32)), (258, 3, 1, short(16)),
           (259, 3, 1, short(1)), (262, 3, 1, short(32803)), (273, 4, 1, long_(strip_at)), (277, 3, 1, short(1)),
           (278, 4, 1, long_(32)), (279, 4, 1, long_(len(strip))), (33421, 3, 2, short(2) + short(2)),
           (33422, 1, 4, bytes((0, 1, 1, 2))), (50717, 4, 1, long_(4095))]
    tags = [(50706, 1, 4, bytes((1, 4, 0, 0))), (50708, 2, 20, long_(model_at)), (50721, 10, 9, long_(matrix_at))]
    if not with_preview:
        first = directory(raw + tags)
    else:
        sub = directory(raw)
        jpeg_at = data(jpeg)
        first = directory([(254, 4, 1, long_(1)), (256, 4, 1, long_(32)), (257, 4, 1, long_(32)), (259, 3, 1, short(7)),
                           (262, 3, 1, short(6)), (273, 4, 1, long_(jpeg_at)), (277, 3, 1, short(3)),
                           (279, 4, 1, long_(len(jpeg))), (330, 4, 1, long_(sub))] + tags)
    out[4:8] = struct.pack("<I", first)
    return bytes(out)

open(work + "/raw.dng", "wb").write(dng(False))
open(work + "/preview.dng", "wb").write(dng(True))
PYTHON
seed 19 "$work/raw.dng"
seed 19 "$work/preview.dng"
