#!/usr/bin/env bash
# FAT32 catalog rebuild benchmark, in two tables.
#
# 1. Throughput: `qxscan deep` with and without the rebuild, beside `cat` (the
#    read limit) and PhotoRec, on three images: random fill, zero fill, and a
#    quick-formatted FAT32 volume that held SMALL_FILES small files. Medians
#    of ROUNDS runs each, with the ratios the targets name.
# 2. Recovery: a quick-formatted FAT32 volume that held PICTURES JPEGs (made
#    as run.sh makes them) in nested folders, some deleted; files intact (by
#    MD5) for `qxscan deep` and for PhotoRec, and whether every planted file
#    came back intact under its rebuilt path.
#
# Usage: bench/deepscan/fat32_rebuild.sh [QXSCAN] [WORK_DIR] [SIZE_MIB] [SMALL_FILES] [PICTURES] [ROUNDS]
#   defaults: build/tools/qxscan, /tmp/qx-fat32-bench (removed afterwards),
#   512, 100000, 100, 3
# Needs dosfstools, mtools, imagemagick and testdisk (PhotoRec).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
qxscan=${1:-$root/build/tools/qxscan}
work=${2:-/tmp/qx-fat32-bench}
size_mib=${3:-512}
small_files=${4:-100000}
pictures=${5:-100}
rounds=${6:-3}

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# A FAT32 volume of SIZE_MIB with 512-byte clusters filled from a staged tree,
# then quick-formatted with the same geometry.
quick_formatted_volume() {
  local image=$1 tree=$2
  truncate -s "${size_mib}M" "$image"
  mkfs.vfat -F 32 -s 1 -n QXBENCH "$image" > /dev/null
  (cd "$tree" && mcopy -s -Q -i "$image" ./* ::)
}

echo "making the images in $work ..." >&2
python3 - "$work/random.img" "$size_mib" <<'PY'
import os, sys
with open(sys.argv[1], "wb") as out:
    for _ in range(int(sys.argv[2])):
        out.write(os.urandom(1 << 20))
PY
head -c "$((size_mib << 20))" /dev/zero > "$work/zero.img"

mkdir -p "$work/small"
python3 - "$work/small" "$small_files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for i in range(count):
    folder = os.path.join(root, f"Folder {i // 1000:03d}", f"Sub {i % 1000 // 100}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"small file {i:06d}.txt"), "wb") as out:
        out.write(rng.randbytes(rng.randrange(100, 1500)))
PY
quick_formatted_volume "$work/fat32-small.img" "$work/small"
mkfs.vfat -F 32 -s 1 -n QXNEW "$work/fat32-small.img" > /dev/null
rm -rf "$work/small"

# Seconds of a command.
timed() { local start end; start=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mbps() { echo "scale=1; $1 / $2 / 1000000" | bc -l; }

photorec_jpg() {  # IMAGE OUT_FOLDER
  mkdir -p "$2"
  (cd "$2" && photorec /log /d "$2/out" /cmd "$1" partition_none,fileopt,everything,disable,jpg,enable,search)
}

declare -A speed
row() { printf '%-14s %10s %10s %12s %10s\n' "$@"; }
echo >&2
echo "Throughput, MB/s (median of $rounds)"
row image cat "qxscan -fat32" qxscan photorec
for name in random zero fat32-small; do
  image="$work/$name.img"
  bytes=$(stat -c %s "$image")
  cat "$image" > /dev/null
  for tool in cat without with photorec; do
    times=()
    for _ in $(seq 1 "$rounds"); do
      rm -rf "$work/out"
      case $tool in
        cat) times+=("$(timed cat "$image")") ;;
        without) times+=("$(timed "$qxscan" deep "$image" --out "$work/out" --no-fat32-rebuild)") ;;
        with) times+=("$(timed "$qxscan" deep "$image" --out "$work/out")") ;;
        photorec) if command -v photorec > /dev/null; then times+=("$(timed photorec_jpg "$image" "$work/out")"); else times+=(0); fi ;;
      esac
    done
    t=$(printf '%s\n' "${times[@]}" | median)
    if [ "$t" = 0 ]; then speed[$name.$tool]=0; else speed[$name.$tool]=$(mbps "$bytes" "$t"); fi
  done
  row "$name" "${speed[$name.cat]}" "${speed[$name.without]}" "${speed[$name.with]}" "${speed[$name.photorec]}"
done
rm -rf "$work/out" "$work/random.img" "$work/zero.img" "$work/fat32-small.img"
cost=$(echo "scale=3; 1 - ${speed[random.with]} / ${speed[random.without]}" | bc -l)
echo "rebuild cost on random fill: $cost of MB/s (target at most 0.10)"
for name in random zero fat32-small; do
  if [ "${speed[$name.photorec]}" != 0 ]; then
    echo "qxscan / PhotoRec on $name: $(echo "scale=2; ${speed[$name.with]} / ${speed[$name.photorec]}" | bc -l)x (target at least 2x)"
  fi
done

echo "making $pictures JPEGs and a quick-formatted FAT32 volume ..." >&2
mkdir -p "$work/pictures"
for i in $(seq 1 "$pictures"); do
  w=$((320 + (i * 37) % 1400)); h=$((240 + (i * 53) % 1000))
  folder="$work/pictures/Album $((i % 5))/Day $((i % 3))"
  mkdir -p "$folder"
  # Long names, so that deleted pictures keep their whole name.
  convert -seed "$i" -size "${w}x${h}" plasma:fractal -quality $((60 + i % 35)) "$folder/$(printf 'Picture %04d' "$i").jpg"
done
(cd "$work/pictures" && find . -type f -printf '%P\n' | sort) > "$work/planted.txt"
quick_formatted_volume "$work/pictures.img" "$work/pictures"
# Every seventh picture deleted before the format.
awk 'NR % 7 == 0' "$work/planted.txt" | while read -r path; do mdel -i "$work/pictures.img" "::$path"; done
mkfs.vfat -F 32 -s 1 -n QXNEW "$work/pictures.img" > /dev/null

"$qxscan" deep "$work/pictures.img" --out "$work/qx" > /dev/null 2>&1 || true
photorec_jpg "$work/pictures.img" "$work/pr" > /dev/null 2>&1 || true
python3 - "$work/pictures" "$work/planted.txt" "$work/qx" "$work/pr" <<'PY'
import hashlib, os, sys
source, planted_list, qx, pr = sys.argv[1:5]
md5 = lambda path: hashlib.md5(open(path, "rb").read()).hexdigest()
planted = {p.strip(): md5(os.path.join(source, p.strip())) for p in open(planted_list) if p.strip()}
wanted = set(planted.values())
def intact(folder):
    found = set()
    for top, _, names in os.walk(folder):
        for name in names:
            if name.lower().endswith(".jpg"):
                digest = md5(os.path.join(top, name))
                if digest in wanted: found.add(digest)
    return found
# Rebuilt paths: Orphan/Lost<cluster of the top folder>/<the rest of the path>.
under_path = 0
orphans = os.path.join(qx, "Orphan")
for path, digest in planted.items():
    rest = path.split("/", 1)[1]
    hits = [os.path.join(orphans, lost, rest) for lost in (os.listdir(orphans) if os.path.isdir(orphans) else [])]
    if any(os.path.isfile(hit) and md5(hit) == digest for hit in hits): under_path += 1
qx_intact, pr_intact = len(intact(qx)), len(intact(pr))
print(f"\nRecovery of {len(planted)} planted JPEGs (every seventh deleted) after a quick format")
print(f"{'tool':<10} {'intact':>8}")
print(f"{'qxscan':<10} {qx_intact:>8}")
print(f"{'photorec':<10} {pr_intact:>8}")
print(f"intact under the rebuilt path: {under_path} of {len(planted)} (target: all)")
print(f"qxscan at least as many intact as PhotoRec: {'yes' if qx_intact >= pr_intact else 'no'}")
PY
