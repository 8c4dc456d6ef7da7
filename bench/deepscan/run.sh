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
#   IMAGE_DIR       environment: a folder where the planted image is kept; an
#                   image already there is scanned again as it is (no makers
#                   run), so runs before and after a change compare alike
#   JOBS            environment: makers run at once (default 1)
# Each tool's row gives its median wall-clock MB/s and its median CPU seconds
# (user and system, with its children): on a loaded machine the wall-clock
# ratio swings from run to run, the CPU seconds much less.
# After the MB/s rows, a per-type table gives intact / whole / start
# (count_found.py) for qxscan and PhotoRec side by side. A maker may plant a
# layout of several files (zipnest: an archive whose fragments lie around
# another, whole one); the kinds it lists get rows of their own.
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

kept=${IMAGE_DIR:-$work}
image=$kept/image.raw
planted=$kept/planted.tsv
mkdir -p "$kept"
types=()
if [[ -n "${IMAGE_DIR:-}" && -f "$image" && -f "$planted" && -f "$kept/types" ]]; then
  echo "scanning the image kept in $kept again" >&2
  read -r -a types < "$kept/types"
else
  makers=()
  for maker in "$here"/makers/*.sh; do
    type=$(basename "$maker" .sh)
    [[ $type == _* ]] && continue  # shared helpers of the makers
    # TYPES (environment): only these makers, e.g. TYPES="m2ts amr xml".
    if [[ -n "${TYPES:-}" && " $TYPES " != *" $type "* ]]; then continue; fi
    types+=("$type")
    makers+=("$maker")
  done
  # Each maker fills a folder of its own (two makers may name files alike).
  echo "making $per_type files of each of ${#types[@]} types, ${JOBS:-1} makers at once ..." >&2
  # A maker that fails (a tool it needs is not installed) leaves its type
  # out, said on stderr, instead of ending the whole run.
  printf '%s\n' "${makers[@]}" | xargs -P "${JOBS:-1}" -I{} sh -c \
    'd="$1/files/$(basename "$2" .sh)"; mkdir -p "$d" && "$2" "$d" "$3" ||
     { echo "left out: maker $(basename "$2") failed" >&2; rm -rf "$d"; }' _ "$work" {} "$per_type"
  made=()
  for type in "${types[@]}"; do
    [[ -d "$work/files/$type" ]] && made+=("$type")
  done
  types=("${made[@]}")
  mkdir -p "$work/planted"
  for folder in "$work"/files/*/; do
    for made in "$folder"*; do
      [[ -f "$made" ]] && mv "$made" "$work/planted/$(basename "$folder")-$(basename "$made")"
    done
  done
  echo "planting them in a $size_mib MiB image in $kept ..." >&2
  python3 "$here/make_image.py" "$image" "$size_mib" "$work/planted" 7 > "$planted"
  # A maker's layout may plant kinds of its own (zipnest: "zipnest-outer").
  for kind in $(cut -f4 "$planted" | sort -u); do
    [[ " ${types[*]} " == *" $kind "* ]] || types+=("$kind")
  done
  echo "${types[*]}" > "$kept/types"
  rm -rf "$work/files" "$work/planted"
fi
bytes=$(stat -c %s "$image")

# Median wall-clock seconds and median CPU seconds (user and system) of RUNS
# runs of a command run in folder $1, as "WALL CPU"; the output of the last
# run stays in place for counting. The command's own setup (its output
# folder) is made fresh before each run by $2.
median_time() {
  local folder=$1 reset=$2; shift 2
  local times=() cpus=() measured
  for _ in $(seq 1 "$runs"); do
    eval "$reset"
    measured=$(TIMEFORMAT='%R %U %S'; { time (cd "$folder" && "$@" > /dev/null 2>&1) || true; } 2>&1 | tail -n 1)
    times+=("$(awk '{print $1}' <<< "$measured")")
    cpus+=("$(awk '{print $2 + $3}' <<< "$measured")")
  done
  local wall cpu
  wall=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$wall $cpu"
}

# Per planted type: planted, intact, whole, start (count_found.py) for the
# files found below a folder, kept in $work/counts.<tool>.
count_into() {  # TOOL FOLDER
  python3 "$here/count_found.py" "$planted" "$image" "$2" "${types[@]}" > "$work/counts.$1"
}
# Per planted type "intact/planted", from a tool's counts.
intact_row() { awk '{printf "%s/%s ", $3, $2}' "$work/counts.$1"; }

header=$(printf '%-10s %10s %8s' tool "MB/s" "CPU s"); for t in "${types[@]}"; do header+=$(printf ' %12s' "$t"); done
row() { local tool=$1 rate=$2 cpu=$3; shift 3; local line; line=$(printf '%-10s %10s %8s' "$tool" "$rate" "$cpu"); for c in "$@"; do line+=$(printf ' %12s' "$c"); done; echo "$line"; }
mbps() { echo "scale=1; $bytes / $1 / 1000000" | bc -l; }
dashes() { for _ in "${types[@]}"; do printf -- '- '; done; }

# Warm the page cache once so every tool reads from memory alike.
cat "$image" > /dev/null
echo >&2
echo "$header"
read -r t c < <(median_time "$work" ":" cat "$image"); row cat "$(mbps "$t")" "$c" $(dashes)

read -r t qx_cpu < <(median_time "$work" "rm -rf '$work/qx'" "$qxscan" deep "$image" --out "$work/qx")
qx_rate=$(mbps "$t")
count_into qxscan "$work/qx"
row qxscan "$qx_rate" "$qx_cpu" $(intact_row qxscan)
rm -rf "$work/qx"

# QX_BEFORE (environment): an earlier qxscan to compare on the same image.
if [[ -n "${QX_BEFORE:-}" ]]; then
  read -r t c < <(median_time "$work" "rm -rf '$work/qb'" "$(realpath "$QX_BEFORE")" deep "$image" --out "$work/qb")
  count_into before "$work/qb"
  row before "$(mbps "$t")" "$c" $(intact_row before)
  rm -rf "$work/qb"
fi

pr_rate=""
if command -v photorec > /dev/null; then
  mkdir -p "$work/pr"
  read -r t pr_cpu < <(median_time "$work/pr" "rm -rf '$work/pr'/*" photorec /log /d "$work/pr/out" /cmd "$image" \
    partition_none,fileopt,everything,enable,search)
  pr_rate=$(mbps "$t")
  count_into photorec "$work/pr"
  row photorec "$pr_rate" "$pr_cpu" $(intact_row photorec)
  rm -rf "$work/pr"
else
  row photorec - - $(dashes)
fi

if command -v foremost > /dev/null; then
  read -r t c < <(median_time "$work" "rm -rf '$work/fm'" foremost -q -t all -i "$image" -o "$work/fm")
  count_into foremost "$work/fm"
  row foremost "$(mbps "$t")" "$c" $(intact_row foremost)
  rm -rf "$work/fm"
else
  row foremost - - $(dashes)
fi
if [[ -n "$pr_rate" ]]; then
  echo "qxscan / photorec MB/s: $(echo "scale=2; $qx_rate / $pr_rate" | bc -l)"
  echo "photorec / qxscan CPU seconds: $(echo "scale=2; $pr_cpu / $qx_cpu" | bc -l)"
fi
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
if [[ -x "$worker_bench" ]]; then "$worker_bench" "$image" "$runs" | tail -n 1; fi
echo "planted: $(wc -l < "$planted") files of ${#types[@]} types in $bytes bytes, median of $runs runs" >&2
