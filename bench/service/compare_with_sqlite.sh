#!/usr/bin/env bash
# Durable commits per second of our page file against the sqlite3 command-line
# tool (rollback journal, synchronous=FULL, one insert per transaction) on the
# same disk in the same run, then our batched puts and lookups.
#
# A shared disk's flush latency swings widely from second to second, so the
# two commit measurements alternate in rounds and the medians are compared.
# Usage: bench/service/compare_with_sqlite.sh [build dir] [folder on the disk to test] [commits per round] [rounds]
set -euo pipefail
build=${1:-build}
dir=${2:-$(mktemp -d "${TMPDIR:-/var/tmp}/qx-bench-XXXXXX")}
commits=${3:-300}
rounds=${4:-5}
mkdir -p "$dir"

db="$dir/bench-sqlite.db"
{
  echo "PRAGMA synchronous=FULL;"
  for i in $(seq 1 "$commits"); do
    echo "INSERT INTO live VALUES('/Photos/2024/$((i % 100))/IMG_$i.jpg', randomblob(36));"
  done
} > "$dir/inserts.sql"

ours=()
theirs=()
for round in $(seq 1 "$rounds"); do
  ours+=("$("$build/bench/service/store_bench" "$dir" "$commits" commits-only | cut -f2)")
  rm -f "$db" "$db-journal"
  sqlite3 "$db" "PRAGMA journal_mode=DELETE; CREATE TABLE live(k BLOB PRIMARY KEY, v BLOB);" >/dev/null
  start=$(date +%s.%N)
  sqlite3 "$db" < "$dir/inserts.sql"
  end=$(date +%s.%N)
  theirs+=("$(python3 -c "print('%.0f' % ($commits / ($end - $start)))")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "durable_commits_per_second_rounds	${ours[*]}"
echo "sqlite3_commits_per_second_rounds	${theirs[*]}"
echo "durable_commits_per_second_median	$(median "${ours[@]}")"
echo "sqlite3_commits_per_second_median	$(median "${theirs[@]}")"
rm -f "$db" "$db-journal" "$dir/inserts.sql"

"$build/bench/service/store_bench" "$dir" "$commits" | grep -v '^durable_commits'
