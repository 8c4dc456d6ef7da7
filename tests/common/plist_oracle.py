#!/usr/bin/env python3
"""Python's plistlib as the reference reader and writer of binary property lists.

  plist_oracle.py read FILE...                prints each list's content as canonical JSON, one per line
  plist_oracle.py write JSON FILE [JSON FILE]...  writes each JSON value as a binary list

One run serves many files: starting the interpreter costs more than the lists.
"""
import json
import plistlib
import sys


def canonical(value):
    return json.dumps(value, sort_keys=True, ensure_ascii=False, separators=(",", ":"))


def main():
    if sys.argv[1] == "read":
        lines = []
        for path in sys.argv[2:]:
            with open(path, "rb") as f:
                lines.append(canonical(plistlib.load(f, fmt=plistlib.FMT_BINARY)))
        sys.stdout.write("\n".join(lines))
    else:
        pairs = sys.argv[2:]
        for json_text, path in zip(pairs[0::2], pairs[1::2]):
            with open(path, "wb") as f:
                plistlib.dump(json.loads(json_text), f, fmt=plistlib.FMT_BINARY, sort_keys=False)


main()
