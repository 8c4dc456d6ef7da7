/*
 * Sends printf-style and raw text to a C stream, a caller's fixed buffer or a std::string. The
 * variadic forms pack their arguments and hand them to a vprint, which does the formatting. In the
 * bounded stream, write and vprint advance the same position and remaining count, and both ask
 * utf8SafePrefix where to cut when text does not fit. The two bounded free functions wrap a
 * temporary bounded stream and differ in whether a cut counts as failure.
 */
#include "common/error/text_stream.h"

#include <cstring>

namespace qx {

void TextStream::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

void TextStream::write(const char* text) { write(text, std::strlen(text)); }

void FileTextStream::write(const char* text, size_t length) {
  if (length != 0) std::fwrite(text, 1, length, stream_);
}

void FileTextStream::vprint(const char* format, va_list args) { std::vfprintf(stream_, format, args); }

TextStream& stdoutTextStream() {
  // Built on the first call, so code that runs during static initialisation already gets a
  // finished stream.
  static FileTextStream stream(stdout);
  return stream;
}

TextStream& stderrTextStream() {
  static FileTextStream stream(stderr);
  return stream;
}

size_t utf8SafePrefix(const char* text, size_t length) {
  if (length == 0) return 0;
  // Walk back over at most three continuation bytes to the start of the last
  // sequence and check whether that sequence is complete.
  size_t lead = length;
  size_t continuation = 0;
  while (lead > 0 && continuation < 4) {
    unsigned char byte = static_cast<unsigned char>(text[lead - 1]);
    if ((byte & 0xC0) != 0x80) break;
    --lead;
    ++continuation;
  }
  if (lead == 0) return length;  // only continuation bytes: not UTF-8 we can judge
  unsigned char byte = static_cast<unsigned char>(text[lead - 1]);
  size_t expected;
  if (byte < 0x80) return length;
  if ((byte & 0xE0) == 0xC0) expected = 1;
  else if ((byte & 0xF0) == 0xE0) expected = 2;
  else if ((byte & 0xF8) == 0xF0) expected = 3;
  else return length;  // not a lead byte: leave invalid input as it is
  // Example: 61 E2 82 with length 3 has one continuation byte, but E2 expects two, so the answer
  // is 1 and the partial sequence is dropped. With AC as a fourth byte the counts match and the
  // full length 4 stands.
  return continuation >= expected ? length : lead - 1;
}

BoundedTextStream::BoundedTextStream(char* buffer, size_t size)
    : start_(buffer), position_(buffer), remaining_(buffer ? size : 0) {
  if (remaining_ != 0) *position_ = '\0';
}

void BoundedTextStream::write(const char* text, size_t length) {
  if (position_ == nullptr || remaining_ == 0) return;
  // One byte is held back for the terminator; with remaining_ at 1 nothing is copied and only the
  // terminator is rewritten.
  size_t room = remaining_ - 1;
  size_t copied = length;
  if (copied > room) {
    copied = utf8SafePrefix(text, room);
    truncated_ = true;
  }
  std::memcpy(position_, text, copied);
  position_ += copied;
  remaining_ -= copied;
  *position_ = '\0';
}

void BoundedTextStream::vprint(const char* format, va_list args) {
  if (position_ == nullptr || remaining_ == 0) return;
  size_t produced = 0;
  va_list copy;
  va_copy(copy, args);
  int wanted = std::vsnprintf(position_, remaining_, format, copy);
  va_end(copy);
  if (wanted < 0) {
    // An encoding error produces nothing; keep the buffer as it was.
    *position_ = '\0';
    return;
  }
  // vsnprintf answers the length of the full text without its terminator, so equality already
  // means a cut. With 8 bytes left and 10 wanted, 7 were stored, and the prefix check runs on
  // those 7.
  if (static_cast<size_t>(wanted) >= remaining_) {
    produced = utf8SafePrefix(position_, remaining_ - 1);
    truncated_ = true;
  } else {
    produced = static_cast<size_t>(wanted);
  }
  position_ += produced;
  remaining_ -= produced;
  *position_ = '\0';
}

void appendFormatted(std::string& target, const char* format, va_list args) {
  char small[256];
  va_list copy;
  va_copy(copy, args);
  int wanted = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (wanted <= 0) return;
  if (static_cast<size_t>(wanted) < sizeof small) {
    target.append(small, static_cast<size_t>(wanted));
    return;
  }
  size_t old = target.size();
  // The extra byte takes the terminator vsnprintf writes, and the last resize drops it again: 10
  // old bytes and 300 wanted give 311, then 310.
  target.resize(old + static_cast<size_t>(wanted) + 1);
  // The first pass used up its copy, so the second needs a fresh one from the untouched args.
  va_copy(copy, args);
  std::vsnprintf(target.data() + old, static_cast<size_t>(wanted) + 1, format, copy);
  va_end(copy);
  target.resize(old + static_cast<size_t>(wanted));
}

void StringTextStream::vprint(const char* format, va_list args) { appendFormatted(target_, format, args); }

bool formatBounded__text(char* buffer, size_t size, size_t* outLength, const char* format, va_list args) {
  if (buffer == nullptr || size == 0) {
    if (outLength) *outLength = 0;
    return false;
  }
  BoundedTextStream stream(buffer, size);
  stream.vprint(format, args);
  if (outLength) *outLength = stream.length();
  // A cut still answers true here; only the missing buffer or zero size is a failure.
  return true;
}

bool printBounded__text(char* buffer, size_t size, size_t* outLength, const char* format, ...) {
  if (buffer == nullptr || size == 0) {
    if (outLength) *outLength = 0;
    return false;
  }
  BoundedTextStream stream(buffer, size);
  va_list args;
  va_start(args, format);
  stream.vprint(format, args);
  va_end(args);
  if (outLength) *outLength = stream.length();
  return !stream.truncated();
}

}  // namespace qx
