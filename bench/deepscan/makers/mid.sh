#!/usr/bin/env bash
# Makes COUNT standard MIDI files (format 1, several tracks) with python3 in OUT_DIR.
# Usage: makers/mid.sh OUT_DIR COUNT
set -euo pipefail
for i in $(seq 1 "$2"); do
  python3 - "$1/$(printf 'd%04d' "$i").mid" "$i" <<'PY'
import random, struct, sys
r = random.Random(int(sys.argv[2]))
tracks = []
for t in range(1 + r.randrange(6)):
    events = b""
    for _ in range(20 + r.randrange(2000)):
        note = 40 + r.randrange(40)
        events += bytes([0, 0x90, note, 64, 60, 0x80, note, 0])
    events += b"\x00\xff\x2f\x00"
    tracks.append(b"MTrk" + struct.pack(">I", len(events)) + events)
head = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), 96)
open(sys.argv[1], "wb").write(head + b"".join(tracks))
PY
done
