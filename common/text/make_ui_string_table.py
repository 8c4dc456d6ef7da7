#!/usr/bin/env python3
"""Turns the string table (ui_strings.tsv) into the C++ entries that
ui_string_table.cpp compiles in: one `{id, u"text"},` line per entry.

Usage: make_ui_string_table.py TABLE.tsv OUT.inc

Refuses (exit 1, one line naming the table line) an entry without a tab, an
id that is not a number, ids out of order or twice, and escapes other than
\\n and \\\\, so that a slip in the table fails the build instead of showing a
wrong text.
"""
import sys


def fail(path, number, why):
    sys.stderr.write(f"{path}:{number}: {why}\n")
    sys.exit(1)


def unescape(path, number, text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            nxt = text[i + 1] if i + 1 < len(text) else ""
            if nxt == "n":
                out.append("\n")
            elif nxt == "\\":
                out.append("\\")
            else:
                fail(path, number, f"unknown escape \\{nxt}")
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def literal(text):
    parts = []
    for c in text:
        if c == "\\":
            parts.append("\\\\")
        elif c == '"':
            parts.append('\\"')
        elif c == "\n":
            parts.append("\\n")
        elif ord(c) < 0x20:
            parts.append("\\x%02x" % ord(c))
        else:
            parts.append(c)
    return 'u"' + "".join(parts) + '"'


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: make_ui_string_table.py TABLE.tsv OUT.inc\n")
        return 2
    source, target = sys.argv[1], sys.argv[2]
    entries = []
    with open(source, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if "\t" not in line:
                fail(source, number, "expected ID<TAB>TEXT")
            key, text = line.split("\t", 1)
            if not key.isdigit():
                fail(source, number, f"id '{key}' is not a number")
            if "\t" in text:
                fail(source, number, "a text holds a second tab")
            ident = int(key)
            if entries and ident <= entries[-1][0]:
                fail(source, number, f"id {ident} is out of order or given twice")
            entries.append((ident, unescape(source, number, text)))
    with open(target, "w", encoding="utf-8") as out:
        out.write(f"// Generated from {source.rsplit('/', 1)[-1]} by make_ui_string_table.py; do not edit.\n")
        for ident, text in entries:
            out.write(f"{{{ident}, {literal(text)}}},\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
