#!/usr/bin/env bash
# Deep-scan benchmark: one image of random filler with tool-made files of
# every family that has a maker (makers/<type>.sh) planted at
# 4 KiB-aligned offsets with random gaps, scanned by `cat` (the read limit),
# `qxscan deep`, PhotoRec with all its file types enabled, and foremost with
# all its types. Prints MB/s per tool and, per planted type, planted/intact
# (files whose MD5 equals a planted file's), and the ratio of qxscan's MB/s to
# PhotoRec's in the same run. `qxscan deep` runs the deep-scan worker; when
# the build has bench/scancontrol/deep_worker_bench beside it, the worker's
# time is also compared with AreaScan driven directly on the same image.
#
# Usage: bench/deepscan/run.sh [QXSCAN] [WORK_DIR] [SIZE_MIB] [FILES_PER_TYPE]
#   QXSCAN          path of qxscan (default build/tools/qxscan)
#   WORK_DIR        scratch folder with room for the image and the tools'
#                   output (default /tmp/qx-deepscan-bench); removed afterwards
#   SIZE_MIB        image size (default 1024)
#   FILES_PER_TYPE  files each maker makes (default 200)
#   RUNS            environment: timed runs per tool, median kept (default 3)
#   TYPES           environment: only the makers of these types (default all)
#   QX_BEFORE       environment: an earlier qxscan, run and counted beside it
# After the MB/s rows, a per-type table gives intact / whole / start
# (count_found.py) for qxscan and PhotoRec side by side.
# PhotoRec and foremost come from the Debian packages testdisk and foremost;
# a tool that is missing gets an empty row.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
qxscan=$(realpath "${1:-$root/build/tools/qxscan}")
work=${2:-/tmp/qx-deepscan-bench}
size_mib=${3:-1024}
per_type=${4:-200}
runs=${RUNS:-3}

rm -rf "$work"
mkdir -p "$work/files"
# The doc and xls makers use a writer built with the tests, beside qxscan.
export QX_BUILD_DIR=${QX_BUILD_DIR:-$(dirname "$(dirname "$qxscan")")}
trap 'rm -rf "$work"' EXIT

types=()
for maker in "$here"/makers/*.sh; do
  type=$(basename "$maker" .sh)
  [[ $type == _* ]] && continue  # shared helpers of the makers
  # TYPES (environment): only these makers, e.g. TYPES="m2ts amr xml".
  if [[ -n "${TYPES:-}" && " $TYPES " != *" $type "* ]]; then continue; fi
  types+=("$type")
  echo "making $per_type $type files ..." >&2
  "$maker" "$work/files" "$per_type"
done
echo "planting them in a $size_mib MiB image in $work ..." >&2
python3 "$here/make_image.py" "$work/image.raw" "$size_mib" "$work/files" 7 > "$work/planted.tsv"
rm -rf "$work/files"
bytes=$(stat -c %s "$work/image.raw")

# Median seconds of RUNS runs of a command run in folder $1; the output of
# the last run stays in place for counting. The command's own setup (its
# output folder) is made fresh before each run by $2.
median_time() {
  local folder=$1 reset=$2; shift 2
  local times=()
  for _ in $(seq 1 "$runs"); do
    eval "$reset"
    local start end
    start=$(date +%s.%N)
    (cd "$folder" && "$@" > /dev/null 2>&1) || true
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

# Per planted type: planted, intact, whole, start (count_found.py) for the
# files found below a folder, kept in $work/counts.<tool>.
count_into() {  # TOOL FOLDER
  python3 "$here/count_found.py" "$work/planted.tsv" "$work/image.raw" "$2" "${types[@]}" > "$work/counts.$1"
}
# Per planted type "intact/planted", from a tool's counts.
intact_row() { awk '{printf "%s/%s ", $3, $2}' "$work/counts.$1"; }

header=$(printf '%-10s %10s' tool "MB/s"); for t in "${types[@]}"; do header+=$(printf ' %12s' "$t"); done
row() { local tool=$1 rate=$2; shift 2; local line; line=$(printf '%-10s %10s' "$tool" "$rate"); for c in "$@"; do line+=$(printf ' %12s' "$c"); done; echo "$line"; }
mbps() { echo "scale=1; $bytes / $1 / 1000000" | bc -l; }
dashes() { for _ in "${types[@]}"; do printf -- '- '; done; }

# Warm the page cache once so every tool reads from memory alike.
cat "$work/image.raw" > /dev/null
echo >&2
echo "$header"
t=$(median_time "$work" ":" cat "$work/image.raw"); row cat "$(mbps "$t")" $(dashes)

t=$(median_time "$work" "rm -rf '$work/qx'" "$qxscan" deep "$work/image.raw" --out "$work/qx")
qx_rate=$(mbps "$t")
count_into qxscan "$work/qx"
row qxscan "$qx_rate" $(intact_row qxscan)
rm -rf "$work/qx"

# QX_BEFORE (environment): an earlier qxscan to compare on the same image.
if [[ -n "${QX_BEFORE:-}" ]]; then
  t=$(median_time "$work" "rm -rf '$work/qb'" "$(realpath "$QX_BEFORE")" deep "$work/image.raw" --out "$work/qb")
  count_into before "$work/qb"
  row before "$(mbps "$t")" $(intact_row before)
  rm -rf "$work/qb"
fi

pr_rate=""
if command -v photorec > /dev/null; then
  mkdir -p "$work/pr"
  t=$(median_time "$work/pr" "rm -rf '$work/pr'/*" photorec /log /d "$work/pr/out" /cmd "$work/image.raw" \
    partition_none,fileopt,everything,enable,search)
  pr_rate=$(mbps "$t")
  count_into photorec "$work/pr"
  row photorec "$pr_rate" $(intact_row photorec)
  rm -rf "$work/pr"
else
  row photorec - $(dashes)
fi

if command -v foremost > /dev/null; then
  t=$(median_time "$work" "rm -rf '$work/fm'" foremost -q -t all -i "$work/image.raw" -o "$work/fm")
  count_into foremost "$work/fm"
  row foremost "$(mbps "$t")" $(intact_row foremost)
  rm -rf "$work/fm"
else
  row foremost - $(dashes)
fi
if [[ -n "$pr_rate" ]]; then echo "qxscan / photorec MB/s: $(echo "scale=2; $qx_rate / $pr_rate" | bc -l)"; fi
# Per type, intact / whole / start of the planted files for qxscan and
# PhotoRec in this run.
echo
for tool in before photorec; do
  [[ -f "$work/counts.$tool" ]] || awk '{print $1, $2, "-", "-", "-"}' "$work/counts.qxscan" > "$work/counts.$tool"
done
printf '%-8s %7s %16s %16s %16s\n' type planted "qxscan i/w/s" "before i/w/s" "photorec i/w/s"
join <(sort "$work/counts.qxscan") <(sort "$work/counts.before") | join - <(sort "$work/counts.photorec") |
  awk '{printf "%-8s %7s %16s %16s %16s\n", $1, $2, $3 "/" $4 "/" $5, $7 "/" $8 "/" $9, $11 "/" $12 "/" $13}'
worker_bench=$(dirname "$qxscan")/../bench/scancontrol/deep_worker_bench
if [[ -x "$worker_bench" ]]; then "$worker_bench" "$work/image.raw" "$runs" | tail -n 1; fi
echo "planted: $(wc -l < "$work/planted.tsv") files of ${#types[@]} types in $bytes bytes, median of $runs runs" >&2
