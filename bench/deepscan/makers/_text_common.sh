# Shared by the text makers: half of the files are marked ".z." so that
# make_image.py follows them with zeros to the end of their block, as a file
# system leaves a file's last block (text kinds end at the first zero byte).
text_name() {  # OUT_DIR INDEX EXTENSION
  local zero=""
  if (( $2 % 2 == 0 )); then zero=".z"; fi
  printf '%s/%s%s.%s' "$1" "$(printf 't%04d' "$2")" "$zero" "$3"
}
lines() {  # COUNT SEED: printable lines
  python3 -c "import random,sys; r=random.Random(int(sys.argv[2])); print('\n'.join(' '.join(''.join(chr(97+r.randrange(26)) for _ in range(r.randrange(2,10))) for _ in range(12)) for _ in range(int(sys.argv[1]))))" "$1" "$2"
}
