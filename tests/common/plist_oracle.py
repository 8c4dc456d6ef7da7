#!/usr/bin/env python3
"""Python's plistlib as the reference reader and writer of binary property lists.

  plist_oracle.py read FILE          prints the list's content as canonical JSON
  plist_oracle.py write JSON FILE    writes the JSON value as a binary list
"""
import json
import plistlib
import sys


def canonical(value):
    return json.dumps(value, sort_keys=True, ensure_ascii=False, separators=(",", ":"))


def main():
    if sys.argv[1] == "read":
        with open(sys.argv[2], "rb") as f:
            value = plistlib.load(f, fmt=plistlib.FMT_BINARY)
        sys.stdout.write(canonical(value))
    else:
        value = json.loads(sys.argv[2])
        with open(sys.argv[3], "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)


main()
