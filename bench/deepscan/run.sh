#!/usr/bin/env bash
# Deep-scan benchmark: one image of random filler with planted JPEGs, scanned
# by `cat` (the read limit), `qxscan deep`, PhotoRec and foremost. Prints MB/s,
# files found and planted JPEGs recovered intact (by MD5) for each.
#
# Usage: bench/deepscan/run.sh [QXSCAN] [WORK_DIR] [SIZE_MIB] [PICTURES]
#   QXSCAN    path of qxscan (default build/tools/qxscan)
#   WORK_DIR  scratch folder with room for the image and two copies of the
#             pictures (default /tmp/qx-deepscan-bench); removed afterwards
#   SIZE_MIB  image size (default 1024)
#   PICTURES  number of planted JPEGs (default 200)
# PhotoRec and foremost come from the Debian packages testdisk and foremost;
# a tool that is missing gets an empty row.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
qxscan=${1:-$root/build/tools/qxscan}
work=${2:-/tmp/qx-deepscan-bench}
size_mib=${3:-1024}
pictures=${4:-200}

rm -rf "$work"
mkdir -p "$work/jpegs"
trap 'rm -rf "$work"' EXIT

echo "making $pictures JPEGs and a $size_mib MiB image in $work ..." >&2
for i in $(seq 1 "$pictures"); do
  w=$((320 + (i * 37) % 1400)); h=$((240 + (i * 53) % 1000))
  extra=()
  if (( i % 3 == 0 )); then extra=(-interlace Plane); fi
  convert -seed "$i" -size "${w}x${h}" plasma:fractal "${extra[@]}" -quality $((60 + i % 35)) \
    "$work/jpegs/$(printf 'p%04d' "$i").jpg"
done
python3 "$here/make_image.py" "$work/image.raw" "$size_mib" "$work/jpegs" 7 > "$work/planted.tsv"
rm -rf "$work/jpegs"
bytes=$(stat -c %s "$work/image.raw")

# Seconds of a command, to stderr-free stdout.
timed() { local start end; start=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; end=$(date +%s.%N); echo "$end - $start" | bc -l; }

# Found files and planted pictures recovered intact below a folder.
count() {
  python3 - "$work/planted.tsv" "$1" "$2" <<'PY'
import hashlib, os, sys
planted = {line.split("\t")[2].strip() for line in open(sys.argv[1])}
found = 0; intact = set()
for folder, _, names in os.walk(sys.argv[2]):
    for name in names:
        if sys.argv[3] and not name.lower().endswith(sys.argv[3]): continue
        if name in ("report.txt", "audit.txt"): continue
        found += 1
        digest = hashlib.md5(open(os.path.join(folder, name), "rb").read()).hexdigest()
        if digest in planted: intact.add(digest)
print(f"{found}\t{len(intact)}")
PY
}

row() { printf '%-10s %10s %8s %8s\n' "$1" "$2" "$3" "$4"; }
mbps() { echo "scale=1; $bytes / $1 / 1000000" | bc -l; }

# Warm the page cache once so every tool reads from memory alike.
cat "$work/image.raw" > /dev/null
echo >&2
row tool "MB/s" found intact
t=$(timed cat "$work/image.raw"); row cat "$(mbps "$t")" - -

t=$(timed "$qxscan" deep "$work/image.raw" --out "$work/qx")
read -r found intact < <(count "$work/qx" "")
row qxscan "$(mbps "$t")" "$found" "$intact"
rm -rf "$work/qx"

if command -v photorec > /dev/null; then
  mkdir -p "$work/pr"
  t=$(cd "$work/pr" && timed photorec /log /d "$work/pr/out" /cmd "$work/image.raw" partition_none,fileopt,everything,disable,jpg,enable,search)
  read -r found intact < <(count "$work/pr" ".jpg")
  row photorec "$(mbps "$t")" "$found" "$intact"
  rm -rf "$work/pr"
else
  row photorec - - -
fi

if command -v foremost > /dev/null; then
  t=$(timed foremost -q -t jpg -i "$work/image.raw" -o "$work/fm")
  read -r found intact < <(count "$work/fm" ".jpg")
  row foremost "$(mbps "$t")" "$found" "$intact"
  rm -rf "$work/fm"
else
  row foremost - - -
fi
echo "planted: $(wc -l < "$work/planted.tsv") JPEGs in $bytes bytes" >&2
