#!/usr/bin/env bash
# FAT32 recovery benchmark for `qxscan all`: a FAT32 volume holding PER_TYPE
# files of every planted type (makers/<type>.sh) in a folder, written so that
# some of them are fragmented (copied into holes left between other files),
# then all deleted with mdel. `qxscan all --out` and PhotoRec (every file type
# enabled) run on the same image. Per tool: seconds, files intact (MD5 equal
# to a planted file's); for qxscan also the deleted files that were not
# fragmented and came back intact under their own name.
# Targets: every deleted file that is not fragmented is intact with its name;
# in total at least PhotoRec's count.
#
# Usage: bench/deepscan/fat32_all.sh [QXSCAN] [WORK_DIR] [SIZE_MIB] [PER_TYPE]
#   defaults: build/tools/qxscan, /tmp/qx-fat32-all (removed afterwards), 256, 2
# Needs dosfstools, mtools, sleuthkit, the makers' tools and testdisk (PhotoRec).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
qxscan=${1:-$root/build/tools/qxscan}
work=${2:-/tmp/qx-fat32-all}
size_mib=${3:-256}
per_type=${4:-2}

rm -rf "$work"
mkdir -p "$work/files"
[[ -n ${KEEP_WORK:-} ]] || trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
export QX_BUILD_DIR=${QX_BUILD_DIR:-$(dirname "$(dirname "$qxscan")")}

for maker in "$here"/makers/*.sh; do
  type=$(basename "$maker" .sh)
  [[ $type == _* ]] && continue
  echo "making $per_type $type files ..." >&2
  "$maker" "$work/files" "$per_type"
done

image=$work/fat32.img
truncate -s "${size_mib}M" "$image"
mkfs.vfat -F 32 -s 1 -n QXBENCH "$image" > /dev/null
mmd -i "$image" ::/media

# Files keep a long name ("Planted ..."), as most users' files do: a deleted
# entry loses the first letter of its short name, never its long name.
# Every third file goes in after the holes exist: FAT fills the first free
# clusters, so those larger than a hole are split across the holes.
mapfile -t planted < <(cd "$work/files" && ls)
head -c 4096 /dev/urandom > "$work/filler"
early=(); late=()
for i in "${!planted[@]}"; do
  if (( i % 3 == 2 )); then late+=("${planted[$i]}"); else early+=("${planted[$i]}"); fi
done
for i in "${!early[@]}"; do
  mcopy -i "$image" "$work/files/${early[$i]}" "::/media/Planted ${early[$i]}"
  mcopy -i "$image" "$work/filler" "::/filler$i.bin"
done
for i in "${!early[@]}"; do if (( i % 2 == 0 )); then mdel -i "$image" "::/filler$i.bin"; fi; done
# mtools allocates after the last cluster it handed out (the FSInfo hint);
# an unknown hint makes it search from cluster 2, into the holes.
python3 - "$image" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    fsinfo = struct.unpack_from("<H", boot, 48)[0] * struct.unpack_from("<H", boot, 11)[0]
    f.seek(fsinfo + 492)
    f.write(struct.pack("<I", 0xFFFFFFFF))
PY
for name in "${late[@]}"; do mcopy -i "$image" "$work/files/$name" "::/media/Planted $name"; done

# Which planted files are contiguous, from their sectors, before deletion.
python3 - "$image" "$work/files" > "$work/planted.tsv" <<'PY'
import hashlib, os, re, subprocess, sys
image, folder = sys.argv[1], sys.argv[2]
listing = subprocess.run(["fls", "-r", "-p", image], capture_output=True, text=True, check=True).stdout
for line in listing.splitlines():
    m = re.match(r"r/r (\d+):\t(media/.+)$", line)
    if not m:
        continue
    inode, path = m.groups()
    name = path.split("/", 1)[1].removeprefix("Planted ")
    stat = subprocess.run(["istat", image, inode], capture_output=True, text=True, check=True).stdout
    sectors = [int(s) for s in stat.split("Sectors:", 1)[1].split()] if "Sectors:" in stat else []
    contiguous = all(b == a + 1 for a, b in zip(sectors, sectors[1:]))
    data = open(os.path.join(folder, name), "rb").read()
    print(f"{name}\t{hashlib.md5(data).hexdigest()}\t{int(contiguous)}")
PY
for name in "${planted[@]}"; do mdel -i "$image" "::/media/Planted $name"; done
rm -rf "$work/files"

count() {  # OUT_FOLDER: intact files, and (qxscan) intact contiguous files by name
  python3 - "$work/planted.tsv" "$1" <<'PY'
import hashlib, os, sys
planted = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
md5s = {md5 for _, md5, _ in planted}
found = set()
for folder, _, names in os.walk(sys.argv[2]):
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            digest = hashlib.md5(f.read()).hexdigest()
        if digest in md5s:
            found.add(digest)
by_name = 0
for name, md5, contiguous in planted:
    path = os.path.join(sys.argv[2], "media", "Planted " + name)
    if contiguous == "1" and os.path.isfile(path):
        with open(path, "rb") as f:
            by_name += hashlib.md5(f.read()).hexdigest() == md5
print(len(found), by_name)
PY
}
timed() { local start end; start=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; end=$(date +%s.%N); echo "scale=2; ($end - $start) / 1" | bc -l; }

total=$(wc -l < "$work/planted.tsv")
contiguous=$(awk -F'\t' '$3 == 1' "$work/planted.tsv" | wc -l)
echo "FAT32 ${size_mib} MiB: $total planted files deleted, $contiguous of them not fragmented"
printf '%-10s %8s %8s %18s\n' tool seconds intact "intact by name"
t=$(timed "$qxscan" all "$image" --out "$work/qx")
read -r qx_intact qx_named < <(count "$work/qx")
printf '%-10s %8s %8s %18s\n' qxscan "$t" "$qx_intact/$total" "$qx_named/$contiguous"
if command -v photorec > /dev/null; then
  mkdir -p "$work/pr"
  t=$(cd "$work/pr" && timed photorec /log /d "$work/pr/out" /cmd "$image" partition_none,fileopt,everything,enable,search)
  read -r pr_intact _ < <(count "$work/pr")
  printf '%-10s %8s %8s %18s\n' photorec "$t" "$pr_intact/$total" -
  echo "targets: by name $qx_named/$contiguous (all), qxscan $qx_intact >= photorec $pr_intact"
else
  printf '%-10s %8s %8s %18s\n' photorec - - -
fi
