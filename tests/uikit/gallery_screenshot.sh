#!/usr/bin/env bash
# Runs the toolkit gallery in a real X server (Xvfb) and checks that its
# screenshot is not blank. Exit 77 (skipped) when no X server can start here.
# Usage: gallery_screenshot.sh GALLERY SHOT.png [GALLERY ARGUMENTS...]
set -u
gallery=$1
shot=$2
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb_checks.sh"
skip_without xvfb-run
rm -f "$shot"
output=$(timeout 120 xvfb-run -a -n $((100 + RANDOM % 4000)) env QT_QPA_PLATFORM=xcb "$gallery" "$@" --screenshot "$shot" 2>&1)
status=$?
if [ $status -ne 0 ]; then
  if xvfb_could_not_start "$output"; then
    echo "skipped: Xvfb cannot start here: $output"
    exit 77
  fi
  echo "the gallery failed ($status): $output"
  exit 1
fi
# A blank grab has one or two colours; the gallery has hundreds.
colours=$(identify -format '%k' "$shot")
size=$(identify -format '%wx%h' "$shot")
echo "screenshot $shot: $size, $colours colours"
if [ "$colours" -lt 200 ]; then
  echo "the screenshot looks blank"
  exit 1
fi
