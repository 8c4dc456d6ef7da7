#!/usr/bin/env bash
# Makes COUNT media files of TYPE in OUT_DIR, each different (picture size,
# length, tone): the makers in makers/ call it with their type.
#   video and audio containers from ffmpeg (mp4, mov, m4a, avi, mkv, webm, ogg),
#   wav from sox, webp from ImageMagick, heic from heif-enc.
# Usage: make_media.sh TYPE OUT_DIR COUNT
set -euo pipefail
type=$1
out=$2
count=$3
ff=(ffmpeg -v error -y -nostdin)
for i in $(seq 1 "$count"); do
  name="$out/$(printf 'm%04d' "$i").$type"
  w=$((96 + (i * 16) % 320)); h=$((64 + (i * 8) % 240)); secs=$((1 + i % 4)); hz=$((200 + (i * 37) % 2000))
  video=(-f lavfi -i "testsrc=size=${w}x${h}:rate=15:duration=$secs")
  audio=(-f lavfi -i "sine=frequency=$hz:duration=$secs:sample_rate=22050")
  case $type in
    mp4) "${ff[@]}" "${video[@]}" "${audio[@]}" -c:v libx264 -preset ultrafast -c:a aac "$name" ;;
    mov) "${ff[@]}" "${video[@]}" "${audio[@]}" -c:v libx264 -preset ultrafast -c:a aac -f mov "$name" ;;
    m4a) "${ff[@]}" "${audio[@]}" -c:a aac -f ipod "$name" ;;
    avi) "${ff[@]}" "${video[@]}" "${audio[@]}" -c:v mpeg4 -c:a pcm_s16le "$name" ;;
    mkv) "${ff[@]}" "${video[@]}" "${audio[@]}" -c:v libx264 -preset ultrafast -c:a libvorbis "$name" ;;
    webm) "${ff[@]}" "${video[@]}" "${audio[@]}" -c:v libvpx -deadline realtime -c:a libopus "$name" ;;
    ogg) "${ff[@]}" "${audio[@]}" -c:a libvorbis "$name" ;;
    wav) sox -n -r 22050 -c 1 -b 16 -e signed-integer "$name" synth "$secs" sine "$hz" ;;
    webp) convert -seed "$i" -size "${w}x${h}" plasma:fractal -quality $((50 + i % 45)) "$name" ;;
    heic)
      convert -seed "$i" -size "${w}x${h}" plasma:fractal "$out/tmp.png"
      heif-enc -q $((40 + i % 50)) -o "$name" "$out/tmp.png" > /dev/null
      rm -f "$out/tmp.png" ;;
    *) echo "make_media.sh: unknown type $type" >&2; exit 2 ;;
  esac
done
