// Cause: a human-readable explanation of a failure that spells itself into a
// TextStream. Causes chain: a higher layer wraps the cause of a lower layer
// with its own text, and the chain spells as one line, outermost first.
//
// Causes are immutable once made and may be spelled from any thread; each is
// released exactly once, by the ErrorState (or the cause) that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/error/error_code.h"
#include "common/error/text_stream.h"

namespace qx {

class Cause {
 public:
  // Frees the cause and, for chaining kinds, the cause it wraps. Static causes
  // ignore it.
  virtual void release() = 0;
  // Optional extension point; chaining kinds forward it to the wrapped cause.
  // No cause of the library answers anything but 0.
  virtual int query(int what, void* out) const;
  // Writes the explanation into `out`.
  virtual void spell(TextStream& out) const = 0;

 protected:
  ~Cause() = default;
};

// The constant cause of a code: "Unspecified error." (25) for 25 and for every
// code without a text of its own (26-34 on the desktop, 26-31 in vaultd).
Cause* staticCause__cause(ErrorCode code);

// A cause with its own text wrapping `wrapped` (which it then owns). The text
// is copied. Answers null when memory runs out; `wrapped` is then released.
Cause* createText__cause(Cause* wrapped, const char* text, size_t length);

// A cause with printf-style text of at most 255 bytes (cut at a UTF-8
// boundary). When memory runs out it releases `wrapped` and answers the static
// cause of code 29.
Cause* createFormatted__cause(Cause* wrapped, const char* format, va_list args);
Cause* createFormattedf__cause(Cause* wrapped, const char* format, ...) __attribute__((format(printf, 2, 3)));

// System errors. The library knows two numbering schemes:
//  - errno values of this system, spelled with their strerror text and
//    "System error %d.";
//  - the Windows error numbers that the message protocol carries between the
//    programs (1223 cancelled, 109 broken pipe, 38 end of file, 231 busy,
//    14 out of memory, 160 bad arguments), spelled from a fixed table and
//    "Windows error %d." ("%08x." for negative numbers, which are HRESULTs).
enum class SystemErrorDomain : uint8_t { Errno, Windows };

// The static cause of code 29 when memory runs out.
Cause* createSystemError__cause(int code, SystemErrorDomain domain);
inline Cause* createErrno__cause(int err) { return createSystemError__cause(err, SystemErrorDomain::Errno); }
inline Cause* createWinError__cause(int code) { return createSystemError__cause(code, SystemErrorDomain::Windows); }

// Windows error numbers the message layer produces.
inline constexpr int kWinErrorNotEnoughMemory = 14;
inline constexpr int kWinErrorHandleEof = 38;
inline constexpr int kWinErrorBrokenPipe = 109;
inline constexpr int kWinErrorBadArguments = 160;
inline constexpr int kWinErrorPipeBusy = 231;
inline constexpr int kWinErrorCancelled = 1223;

// The whole chain as one string; a null cause spells as "Unspecified error.".
std::string spellToString(const Cause* cause);

// Spells the chain into `buffer` of `size` bytes (terminated, cut at a UTF-8
// boundary); answers the length. Used for "sCause" (256 bytes).
size_t spellBounded__cause(const Cause* cause, char* buffer, size_t size);

}  // namespace qx
