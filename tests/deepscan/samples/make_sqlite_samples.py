#!/usr/bin/env python3
"""Writes the SQLite samples of the deep-scan tests into OUT_DIR, named
"<label>.<extension the carver must report>": databases by the sqlite3 tool
and by python3's sqlite3 with 1024-, 4096- and 65536-byte pages, one per
schema mark (the notation program's in UTF-16LE), and copies whose header
page count is stale (the change counter at 24 no longer equals the number at
92), which the carver walks page by page.
Usage: make_sqlite_samples.py OUT_DIR"""
import os
import sqlite3
import subprocess
import sys

OUT = sys.argv[1]

MARKS = {
    "lrcat": "CREATE TABLE Adobe_libraryImage (id_local INTEGER PRIMARY KEY, captureTime);",
    "abcddb": "CREATE TABLE ZABCDCONTACTINDEX (Z_PK INTEGER PRIMARY KEY, ZCONTACT);",
    "ibank": "CREATE TABLE ZBUDGETCASHFLOWTRANSACTION (Z_PK INTEGER PRIMARY KEY, ZAMOUNT);",
    "fcpevent": "CREATE TABLE ZCOLLECTIONMD (Z_PK INTEGER PRIMARY KEY, ZCOLLECTION);"
                "CREATE INDEX ZCOLLECTIONMD_ZCOLLECTION_INDEX ON ZCOLLECTIONMD (ZCOLLECTION);",
    "sketch": "CREATE TABLE payload (name text, value blob);CREATE TABLE metadata (name text, value blob);",
    "bok": "CREATE TABLE ZCOMPANY (Z_PK INTEGER PRIMARY KEY, ZBOK);"
           "CREATE INDEX ZCOMPANY_ZBOK_INDEX ON ZCOMPANY (ZBOK);",
    "storedata": "CREATE TABLE ZOFFLINEACTION (Z_PK INTEGER PRIMARY KEY, ZPARENT);"
                 "CREATE INDEX ZOFFLINEACTION_ZPARENT_INDEX ON ZOFFLINEACTION (ZPARENT);",
}
MUSE = "CREATE TABLE active ( uid TEXT PRIMARY KEY, className TEXT, xmlData TEXT, blobData BLOB )"


def rows(n, seed):
    return "".join(f"INSERT INTO notes VALUES ({i}, '{'entry %d of %d ' % (i, seed) * 8}');" for i in range(n))


def with_tool(name, script):
    path = os.path.join(OUT, name)
    subprocess.run(["sqlite3", path], input=script.encode(), check=True)
    return path


def with_python(name, script, encoding=None):
    path = os.path.join(OUT, name)
    db = sqlite3.connect(path)
    if encoding:
        db.execute(f"PRAGMA encoding='{encoding}'")
    db.executescript(script)
    db.commit()
    db.close()
    return path


def stale(path, name):
    data = bytearray(open(path, "rb").read())
    data[24:28] = (int.from_bytes(data[92:96], "big") + 1).to_bytes(4, "big")
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


notes = "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
plain = with_tool("sqlite3 4096-byte pages.db3", "PRAGMA page_size=4096;" + notes + rows(80, 1))
stale(plain, "stale header 4096-byte pages.db3")
small = with_tool("sqlite3 1024-byte pages.db3", "PRAGMA page_size=1024;" + notes + rows(60, 2))
stale(small, "stale header 1024-byte pages.db3")
big = with_python("python 65536-byte pages.db3", "PRAGMA page_size=65536;" + notes + rows(300, 3))
stale(big, "stale header 65536-byte pages.db3")
for ext, schema in MARKS.items():
    with_python(f"schema of {ext}.{ext}", schema + notes + rows(10, 4))
with_python("schema of muse.muse", MUSE + ";" + notes + rows(10, 5), encoding="UTF-16le")
