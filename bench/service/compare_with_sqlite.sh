#!/usr/bin/env bash
# Durable commits per second of our page file against the sqlite3 command-line
# tool (rollback journal, synchronous=FULL, one insert per transaction) on the
# same disk in the same run.
# Usage: bench/service/compare_with_sqlite.sh [build dir] [folder on the disk to test] [commits]
set -euo pipefail
build=${1:-build}
dir=${2:-$(mktemp -d "${TMPDIR:-/var/tmp}/qx-bench-XXXXXX")}
commits=${3:-300}
mkdir -p "$dir"

"$build/bench/service/store_bench" "$dir" "$commits"

db="$dir/bench-sqlite.db"
rm -f "$db" "$db-journal"
sqlite3 "$db" "PRAGMA journal_mode=DELETE; CREATE TABLE live(k BLOB PRIMARY KEY, v BLOB);" >/dev/null
{
  echo "PRAGMA synchronous=FULL;"
  for i in $(seq 1 "$commits"); do
    echo "INSERT INTO live VALUES('/Photos/2024/$((i % 100))/IMG_$i.jpg', randomblob(36));"
  done
} > "$dir/inserts.sql"
start=$(date +%s.%N)
sqlite3 "$db" < "$dir/inserts.sql"
end=$(date +%s.%N)
python3 -c "print('sqlite3_commits_per_second\t%.0f' % ($commits / ($end - $start)))"
rm -f "$db" "$db-journal" "$dir/inserts.sql"
