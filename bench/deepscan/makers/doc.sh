#!/usr/bin/env bash
# Makes COUNT .doc compound files in OUT_DIR with the tests' compound-file
# writer (tests/deepscan/make_compound_files, built with the tests; its build
# folder is QX_BUILD_DIR, which run.sh sets from the qxscan it runs).
# Usage: makers/doc.sh OUT_DIR COUNT
set -euo pipefail
exec "${QX_BUILD_DIR:-$(dirname "$0")/../../../build}/tests/deepscan/make_compound_files" doc "$1" "$2"
