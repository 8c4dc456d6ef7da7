/*
 * Implements the objects that describe an error and can spell it as text. Fixed codes share static
 * objects, while text and system errors are allocated one by one. A text cause may wrap another
 * one, which it then owns, so causes form a chain that is spelled from the outside in and released
 * as a whole. Callers use release for every kind, and each class frees itself in the way it was
 * allocated.
 */
#include "common/error/cause.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/error/library_flavour.h"

namespace qx {

// The default answer is 0 with the output untouched; TextCause overrides this to pass the question
// on to the cause it wraps.
int Cause::query(int, void*) const { return 0; }

namespace {

// One constant object per code; never freed.
class StaticCodeCause final : public Cause {
 public:
  constexpr StaticCodeCause(const char* text, size_t length) : text_(text), length_(length) {}
  // Does nothing, so a shared object can be released like any other cause and still be used
  // afterwards.
  void release() override {}
  void spell(TextStream& out) const override { out.write(text_, length_); }

 private:
  const char* text_;
  size_t length_;
};

// The argument must be a string literal, since sizeof counts its characters; the 1 taken off is
// the terminator.
#define QX_STATIC_CAUSE(text) StaticCodeCause(text, sizeof(text) - 1)
// The order follows the error codes from kErrorUnspecified on, because staticIndex turns a code
// into a position. staticTexts must keep the same order and length.
StaticCodeCause staticCauses[] = {
    QX_STATIC_CAUSE("Unspecified error."),
    QX_STATIC_CAUSE("Data is not found."),
    QX_STATIC_CAUSE("Unexpected end."),
    QX_STATIC_CAUSE("Misuse of a function."),
    QX_STATIC_CAUSE("Lack of memory."),
    QX_STATIC_CAUSE("Execution is cancelled."),
    QX_STATIC_CAUSE("Data exists already."),
    QX_STATIC_CAUSE("Damaged or incorrect data."),
    QX_STATIC_CAUSE("Conflict during access to a data."),
    QX_STATIC_CAUSE("Data is not reachable at the moment."),
};
#undef QX_STATIC_CAUSE

const char* const staticTexts[] = {
    "Unspecified error.", "Data is not found.",         "Unexpected end.",
    "Misuse of a function.", "Lack of memory.",         "Execution is cancelled.",
    "Data exists already.",  "Damaged or incorrect data.", "Conflict during access to a data.",
    "Data is not reachable at the moment.",
};

size_t staticIndex(ErrorCode code) {
  // vaultd's build has texts for 25-31 only.
  ErrorCode last = isServiceFlavour() ? kErrorExists : kErrorUnreachable;
  // A code outside the range falls back to entry 0, "Unspecified error.". Code 28 gives entry 3;
  // code 32 gives entry 7 on the desktop but entry 0 in vaultd.
  if (code < kErrorUnspecified || code > last) return 0;
  return static_cast<size_t>(code - kErrorUnspecified);
}

// Text and formatted causes: the text lives in the same allocation, behind
// the object.
class TextCause final : public Cause {
 public:
  // Returns null when memory runs out and leaves the wrapped cause alone, so the caller must
  // release it in that case.
  static TextCause* create(Cause* wrapped, const char* text, size_t length) {
    void* memory = std::malloc(sizeof(TextCause) + length + 1);
    if (memory == nullptr) return nullptr;
    return new (memory) TextCause(wrapped, text, length);
  }

  // The object was placed in memory from malloc, so it is destroyed by hand and given to free;
  // delete would not match. The wrapped cause goes first, while the pointer to it can still be
  // read.
  void release() override {
    if (wrapped_) wrapped_->release();
    this->~TextCause();
    std::free(this);
  }
  int query(int what, void* out) const override { return wrapped_ ? wrapped_->query(what, out) : 0; }
  // The outer text comes first: "Cannot open." around the misuse cause reads "Cannot open. Misuse
  // of a function."
  void spell(TextStream& out) const override {
    out.write(text(), length_);
    if (wrapped_) {
      out.write(" ", 1);
      wrapped_->spell(out);
    }
  }

 private:
  TextCause(Cause* wrapped, const char* source, size_t length) : wrapped_(wrapped), length_(length) {
    if (length) std::memcpy(text(), source, length);
    text()[length] = '\0';
  }
  ~TextCause() = default;
  // The text starts at the first byte after the object, which is why create asks for the object's
  // size plus the length and a terminator.
  char* text() const { return reinterpret_cast<char*>(const_cast<TextCause*>(this) + 1); }

  Cause* wrapped_;
  size_t length_;
};

struct WindowsMessage {
  int code;
  const char* text;
};

// System texts (English) of the Windows numbers that travel in the message
// protocol, so their spelling stays the same on every system.
const WindowsMessage windowsMessages[] = {
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {38, "Reached the end of the file."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {160, "One or more arguments are not correct."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {233, "No process is on the other end of the pipe."},
    {1223, "The operation was canceled by the user."},
};

class SystemErrorCause final : public Cause {
 public:
  SystemErrorCause(int code, SystemErrorDomain domain) : code_(code), domain_(domain) {}

  void release() override { delete this; }

  void spell(TextStream& out) const override {
    char scratch[256];
    const char* message = nullptr;
    if (domain_ == SystemErrorDomain::Errno) {
      // This form of strerror_r returns the text, which may lie outside scratch, so the returned
      // pointer is used and not the buffer.
      message = strerror_r(code_, scratch, sizeof scratch);
    } else {
      for (const WindowsMessage& entry : windowsMessages)
        if (entry.code == code_) message = entry.text;
    }
    if (message) {
      size_t length = std::strlen(message);
      // Trims trailing white space so that the check for a final full stop sees the last real
      // character.
      while (length > 0 && (message[length - 1] == ' ' || message[length - 1] == '\r' ||
                            message[length - 1] == '\n' || message[length - 1] == '\t'))
        --length;
      if (length > 0) {
        out.write(message, length);
        // Joins message and number as two sentences: "Access is denied." only needs a space before
        // "Windows error 5.", while a text without a full stop gets one. A Windows code missing
        // from the table gives the number alone.
        if (message[length - 1] == '.') out.write(" ", 1);
        else out.write(". ", 2);
      }
    }
    if (domain_ == SystemErrorDomain::Errno) out.print("System error %d.", code_);
    else if (code_ < 0) out.print("Windows error %08x.", static_cast<unsigned>(code_));
    else out.print("Windows error %d.", code_);
  }

 private:
  int code_;
  SystemErrorDomain domain_;
};

}  // namespace

std::string_view errorCodeText(ErrorCode code) { return staticTexts[staticIndex(code)]; }

Cause* staticCause__cause(ErrorCode code) { return &staticCauses[staticIndex(code)]; }

// Takes over the wrapped cause in every case: on failure it is released here and the result is
// null, so the caller must not release it again. A null text counts as empty.
Cause* createText__cause(Cause* wrapped, const char* text, size_t length) {
  if (text == nullptr) length = 0;
  TextCause* cause = TextCause::create(wrapped, text, length);
  if (cause == nullptr && wrapped) wrapped->release();
  return cause;
}

// Unlike createText__cause, this does not return null: when memory runs out, the wrapped cause is
// released and the static out-of-memory cause takes its place.
Cause* createFormatted__cause(Cause* wrapped, const char* format, va_list args) {
  char buffer[256];
  size_t length = 0;
  formatBounded__text(buffer, sizeof buffer, &length, format, args);
  Cause* cause = TextCause::create(wrapped, buffer, length);
  if (cause == nullptr) {
    if (wrapped) wrapped->release();
    return staticCause__cause(kErrorNoMemory);
  }
  return cause;
}

Cause* createFormattedf__cause(Cause* wrapped, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Cause* cause = createFormatted__cause(wrapped, format, args);
  va_end(args);
  return cause;
}

Cause* createSystemError__cause(int code, SystemErrorDomain domain) {
  // Uses the non-throwing new, so a lack of memory ends in the static cause and not in an
  // exception.
  Cause* cause = new (std::nothrow) SystemErrorCause(code, domain);
  return cause ? cause : staticCause__cause(kErrorNoMemory);
}

// A null cause is spelled as "Unspecified error.", here and in spellBounded__cause, so callers
// need no check of their own.
std::string spellToString(const Cause* cause) {
  std::string text;
  StringTextStream stream(text);
  (cause ? cause : staticCause__cause(kErrorUnspecified))->spell(stream);
  return text;
}

size_t spellBounded__cause(const Cause* cause, char* buffer, size_t size) {
  BoundedTextStream stream(buffer, size);
  (cause ? cause : staticCause__cause(kErrorUnspecified))->spell(stream);
  return stream.length();
}

}  // namespace qx
