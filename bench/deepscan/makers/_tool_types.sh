# Shared by the makers of the types whose end the format marks: files made by
# the Debian tools users' files come from (tests/deepscan/samples/
# make_tool_type_samples.py), one set of shapes per variant number.
tool_types() {  # OUT_DIR COUNT TYPE: COUNT variants of TYPE's shapes
  local script
  script="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/tests/deepscan/samples/make_tool_type_samples.py"
  for v in $(seq 1 "$2"); do QX_SAMPLE_VARIANT=$v python3 "$script" "$1" "$3"; done
}
