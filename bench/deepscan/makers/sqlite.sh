#!/usr/bin/env bash
# Makes COUNT SQLite databases (.sqlite) in OUT_DIR with the sqlite3 tool:
# page sizes of 1024 to 65536 bytes in turn, tables of varied row counts.
# Usage: makers/sqlite.sh OUT_DIR COUNT
set -euo pipefail
out=$1
count=$2
sizes=(4096 1024 8192 4096 65536 2048)
for i in $(seq 1 "$count"); do
  page=${sizes[$((i % ${#sizes[@]}))]}
  rows=$(( (i * 97) % 2500 + 20 ))
  sqlite3 "$out/$(printf 'd%04d' "$i").sqlite" <<SQL
PRAGMA page_size=$page;
CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT, stamp REAL);
CREATE INDEX notes_title ON notes (title);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < $rows)
INSERT INTO notes SELECT x, 'note ' || x || ' of $i', hex(randomblob(20 + (x * 7) % 200)), x * 1.5 FROM n;
SQL
done
