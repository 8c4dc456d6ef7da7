#!/usr/bin/env bash
# Makes COUNT .xls compound files in OUT_DIR with the tests' compound-file
# writer (tests/deepscan/make_compound_files, built with the tests; its build
# folder is QX_BUILD_DIR, which run.sh sets from the qxscan it runs).
# Usage: makers/xls.sh OUT_DIR COUNT
set -euo pipefail
exec "${QX_BUILD_DIR:-$(dirname "$0")/../../../build}/tests/deepscan/make_compound_files" xls "$1" "$2"
