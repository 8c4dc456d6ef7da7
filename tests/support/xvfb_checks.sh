# Sourced by the test scripts that run windows in a real X server (Xvfb):
# what makes such a test a skip (exit 77) rather than a failure.

# Exits 77 naming the first of the given programs that is not installed.
skip_without() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
}

# True when the output of an xvfb-run that failed says the X server itself
# could not start here (no display, no xauth): nothing of the test ran.
xvfb_could_not_start() {
  grep -qiE "xvfb failed|cannot open display|could not connect to display|xauth: command not found" <<<"$1"
}
