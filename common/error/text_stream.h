// TextStream: the text output that causes spell themselves into and that log
// sinks and the message layer provide.
//
// A stream is used by one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace qx {

class TextStream {
 public:
  // Writes `length` bytes of `text`; the text need not be terminated.
  virtual void write(const char* text, size_t length) = 0;
  // printf-style output.
  virtual void vprint(const char* format, va_list args) = 0;

  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void write(const char* text);

 protected:
  ~TextStream() = default;
};

// Output to a C stream; the stream is not owned.
class FileTextStream final : public TextStream {
 public:
  explicit FileTextStream(FILE* stream) : stream_(stream) {}
  void write(const char* text, size_t length) override;
  void vprint(const char* format, va_list args) override;
  using TextStream::write;

 private:
  FILE* stream_;
};

// The process-wide streams over standard output and standard error.
TextStream& stdoutTextStream();
TextStream& stderrTextStream();

// Output into a caller's buffer of fixed size that always stays terminated.
// `write` copies at most remaining - 1 bytes; `print` truncates. A buffer with
// no position or no room is left untouched. Cuts never split a UTF-8
// sequence, so the text stays valid wherever it travels next.
class BoundedTextStream final : public TextStream {
 public:
  BoundedTextStream(char* buffer, size_t size);
  void write(const char* text, size_t length) override;
  void vprint(const char* format, va_list args) override;
  using TextStream::write;

  // Bytes written so far (without the terminator).
  size_t length() const { return static_cast<size_t>(position_ - start_); }
  // True once some output did not fit.
  bool truncated() const { return truncated_; }

 private:
  char* start_;
  char* position_;
  size_t remaining_;  // bytes left including the terminator
  bool truncated_ = false;
};

// Output appended to a std::string; for building records and for tests.
class StringTextStream final : public TextStream {
 public:
  explicit StringTextStream(std::string& target) : target_(target) {}
  void write(const char* text, size_t length) override { target_.append(text, length); }
  void vprint(const char* format, va_list args) override;
  using TextStream::write;

 private:
  std::string& target_;
};

// Length of the longest prefix of text[0, length) that does not end inside a
// UTF-8 sequence.
size_t utf8SafePrefix(const char* text, size_t length);

// Formats into `buffer` of `size` bytes, always terminated. Answers false with
// length 0 when size is 0; otherwise true with the length of the terminated
// text (cut at a UTF-8 boundary when the output did not fit).
bool formatBounded__text(char* buffer, size_t size, size_t* outLength, const char* format, va_list args);

// As formatBounded__text, but answers true only when the whole text fit. With
// no buffer or size 0: false, length 0. When cut: false. `outLength` may be
// null.
bool printBounded__text(char* buffer, size_t size, size_t* outLength, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Appends printf-style output to a std::string.
void appendFormatted(std::string& target, const char* format, va_list args);

}  // namespace qx
