#!/usr/bin/env bash
# Runs part of a Qt test suite again in a real X server (Xvfb, with openbox as
# window manager when it is installed) on the xcb platform, so that windows
# are mapped, activated and focused by the window system. Exit 77 (skipped)
# when no X server can start here. XVFB_SCREEN sets the screen (default
# 1280x1024x24); the suite's own environment (a folder for screenshots, say)
# passes through. The display number's search starts at a random one: two
# runs that pick the same display at once would share one server, and the
# first to end would take it from the other.
# Usage: xvfb_suite.sh SUITE GTEST_FILTER
set -u
suite=$1
filter=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb_checks.sh"
skip_without xvfb-run
output=$(timeout 300 xvfb-run -a -n $((100 + RANDOM % 4000)) -s "-screen 0 ${XVFB_SCREEN:-1280x1024x24}" bash -c '
  if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & sleep 0.5; fi
  QT_QPA_PLATFORM=xcb "$0" --gtest_filter="$1" 2>&1
  status=$?
  kill %1 2>/dev/null
  exit $status' "$suite" "$filter" 2>&1)
status=$?
echo "$output"
[ $status -ne 0 ] && echo "exit status $status"
if [ $status -ne 0 ] && xvfb_could_not_start "$output"; then
  echo "skipped: Xvfb cannot start here"
  exit 77
fi
exit $status
