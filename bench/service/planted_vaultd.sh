# Sourced by the benches that talk to a real vaultd over planted records
# (socket_run.sh, protection_run.sh). Needs root. Given `build`, `records`
# and `work` (an empty folder), it makes the test volume of
# console_vaultd.sh with `records` planted dead records, starts vaultd
# protecting it, and sets `id` to the volume's name in vaultd's requests.
# `cleanup` runs on exit (console_vaultd.sh).
. "$(dirname "${BASH_SOURCE[0]}")/console_vaultd.sh"

make_volume
mkdir -p "$work/mnt/docs"
python3 - "$work/mnt/.zentavo" <<'PY'
import os, plistlib, sys
os.makedirs(sys.argv[1], mode=0o700, exist_ok=True)
with open(os.path.join(sys.argv[1], "pref.plist"), "wb") as f:
    plistlib.dump({"isActive": 1, "isUpdated": 1, "folders": ["/docs"]}, f, fmt=plistlib.FMT_BINARY)
PY
"$build/bench/service/socket_bench" plant "$work/mnt/.zentavo" "$records"

start_vaultd
id=$(awk -v mp="$work/mnt" 'index($0, " on " mp " type") { print prev } { prev = $0 }' "$work/out.txt" | sed 's/^ *//' | head -1)
[ -n "$id" ] || { echo "vaultd did not report the volume"; exit 1; }
sleep 2
