#!/usr/bin/env bash
# exFAT rebuild benchmark. Three images of SIZE_MIB: random fill, zero fill,
# and an exFAT volume dense with folders of planted files (JPEG and PNG from
# ImageMagick, WAV from sox, ZIP from zip, text), quick-formatted again by
# mkfs.exfat after filling. For each: MB/s of `cat` (the read limit),
# `qxscan deep`, PhotoRec, and the engine with and without CDeepExfat
# (deep_exfat_bench, alternating rounds, medians). For the exFAT image:
# planted files recovered intact (MD5) per type by qxscan and by PhotoRec,
# and how many qxscan gave back with their own name.
#
# Usage: bench/deepscan/exfat_run.sh [BUILD] [WORK_DIR] [SIZE_MIB] [FOLDERS]
#   BUILD     build folder (default build/test): tools/qxscan and
#             bench/deepscan/deep_exfat_bench
#   WORK_DIR  scratch folder (default /tmp/qx-exfat-bench); removed afterwards
#   SIZE_MIB  image size (default 512)
#   FOLDERS   folders of planted files in the exFAT image (default 60)
# Needs root and FUSE (loop device, exfat-fuse) for the exFAT image, and the
# Debian packages exfatprogs exfat-fuse imagemagick sox zip testdisk.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/test}
work=${2:-/tmp/qx-exfat-bench}
size_mib=${3:-512}
folders=${4:-60}
qxscan=$build/tools/qxscan
engine=$build/bench/deepscan/deep_exfat_bench

rm -rf "$work"
mkdir -p "$work/plant" "$work/mnt"
loop=""
cleanup() {
  mountpoint -q "$work/mnt" && umount "$work/mnt" || true
  [ -n "$loop" ] && losetup -d "$loop" || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "making the images in $work ..." >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/random.img"
truncate -s "${size_mib}M" "$work/zero.img"

# Planted files: a few of each type per folder, nested two deep.
for f in $(seq 1 "$folders"); do
  dir="$work/plant/album $f/day $((f % 7))"
  mkdir -p "$dir"
  convert -seed "$f" -size $((200 + f % 300))x$((150 + f % 200)) plasma:fractal -quality 85 "$dir/photo $f.jpg"
  convert -seed "$((f + 1000))" -size 160x120 plasma:fractal "$dir/pic $f.png"
  sox -n -r 22050 -c 1 "$dir/tone $f.wav" synth $((1 + f % 3)) sine $((200 + f * 7)) 2> /dev/null
  head -c $((20000 + f * 311)) /dev/urandom > "$dir/data $f.bin"
  (cd "$dir" && zip -q "pack $f.zip" "data $f.bin")
  seq 1 $((500 + f * 13)) > "$dir/notes $f.txt"
done
(cd "$work/plant" && find . -type f -print0 | xargs -0 md5sum) > "$work/planted.md5"

truncate -s "${size_mib}M" "$work/exfat.img"
loop=$(losetup -f --show "$work/exfat.img")
mkfs.exfat -L BENCH "$loop" > /dev/null
mount.exfat-fuse "$loop" "$work/mnt"
cp -r "$work/plant/." "$work/mnt/"
umount "$work/mnt"
mkfs.exfat -L AGAIN "$loop" > /dev/null  # the quick format that lost everything
losetup -d "$loop"
loop=""
rm -rf "$work/plant"

timed() { local start end; start=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
mbps() { echo "scale=1; $1 / $2 / 1000000" | bc -l; }

# Planted files recovered intact below a folder, per type; with "names",
# those whose file name is the planted one.
intact() {
  python3 - "$work/planted.md5" "$1" "${2:-}" <<'PY'
import collections, hashlib, os, sys
planted = {}
for line in open(sys.argv[1]):
    digest, path = line.rstrip("\n").split("  ", 1)
    planted[digest] = os.path.basename(path)
found = collections.defaultdict(set); named = set()
for folder, _, files in os.walk(sys.argv[2]):
    for name in files:
        digest = hashlib.md5(open(os.path.join(folder, name), "rb").read()).hexdigest()
        if digest in planted:
            found[os.path.splitext(planted[digest])[1]].add(digest)
            if planted[digest] == name: named.add(digest)
kinds = sorted({os.path.splitext(n)[1] for n in planted.values()})
print(" ".join(f"{k[1:]}={len(found[k])}" for k in kinds), end="")
if sys.argv[3]: print(f"  with their names: {len(named)}/{len(planted)}", end="")
print()
PY
}

for name in random zero exfat; do
  image="$work/$name.img"
  bytes=$(stat -c %s "$image")
  cat "$image" > /dev/null
  echo "== $name fill, $size_mib MiB"
  t=$(timed cat "$image"); echo "cat       $(mbps "$bytes" "$t") MB/s"
  t=$(timed "$qxscan" deep "$image" --out "$work/qx")
  echo "qxscan    $(mbps "$bytes" "$t") MB/s"
  if command -v photorec > /dev/null; then
    mkdir -p "$work/pr"
    t=$(cd "$work/pr" && timed photorec /log /d "$work/pr/out" /cmd "$image" partition_none,options,paranoid,fileopt,everything,enable,search)
    echo "photorec  $(mbps "$bytes" "$t") MB/s"
  fi
  "$engine" "$image" 5 | grep -E "CDeepExfat|cost"
  if [ "$name" = exfat ]; then
    echo "planted files:  $(wc -l < "$work/planted.md5")"
    echo "qxscan intact:  $(intact "$work/qx" names)"
    [ -d "$work/pr" ] && echo "photorec intact: $(intact "$work/pr")"
  fi
  rm -rf "$work/qx" "$work/pr"
done
