#!/usr/bin/env bash
# Makes COUNT Core Audio files with ffmpeg in OUT_DIR, each with a "free"
# chunk inserted before its data chunk so that the data chunk's header stands
# at byte 4080, where the carver reads it.
# Usage: makers/caf.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_audio_common.sh"
for i in $(seq 1 "$2"); do
  out="$1/$(printf 'k%04d' "$i").caf"
  # shellcheck disable=SC2046
  ffmpeg -v error $(tone "$i") -c:a pcm_s16be -f caf "$out.raw"
  python3 - "$out.raw" "$out" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.index(b"data", 8)
free = 4080 - at - 12
assert free >= 0, "chunks before data too long"
open(sys.argv[2], "wb").write(data[:at] + b"free" + struct.pack(">q", free) + b"\0" * free + data[at:])
PY
  rm "$out.raw"
done
