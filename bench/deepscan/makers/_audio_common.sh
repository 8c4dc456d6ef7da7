# Shared by the audio makers: COUNT seconds-long tones of varied pitch and
# length, made with ffmpeg's sine source.
tone() {  # INDEX -> ffmpeg input arguments
  echo "-f lavfi -i sine=frequency=$((200 + $1 * 37 % 2000)):duration=$((2 + $1 % 9))"
}
