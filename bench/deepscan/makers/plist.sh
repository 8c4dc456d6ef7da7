#!/usr/bin/env bash
# Makes COUNT XML property lists with python3 plistlib in OUT_DIR.
# Usage: makers/plist.sh OUT_DIR COUNT
set -euo pipefail
. "$(dirname "$0")/_text_common.sh"
for i in $(seq 1 "$2"); do
  python3 -c "import plistlib,sys; i=int(sys.argv[2]); open(sys.argv[1],'wb').write(plistlib.dumps({'k%d'%j: 'v'*(j%50) for j in range(5+i%300)}))" \
    "$(text_name "$1" "$i" plist)" "$i"
done
# And the shapes the tool-type samples name (half as many variants).
. "$(dirname "$0")/_tool_types.sh"
tool_types "$1" "$(( ($2 + 1) / 2 ))" plist
