// ErrorState: how every operation of the support library, of vaultd and of the
// service client reports failure. An operation returns 0 (false, null) and,
// when the caller passed a state, fills it with a code and a cause chain.
//
// Every function below takes the state as an argument and does nothing to it
// when it is null. A state belongs to one caller and is not shared.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <string>
#include <string_view>

#include "common/error/cause.h"
#include "common/error/error_code.h"

namespace qx {

struct ErrorState {
  ErrorCode code = 0;
  Cause* cause = nullptr;  // owned

  ErrorState() = default;
  ErrorState(const ErrorState&) = delete;
  ErrorState& operator=(const ErrorState&) = delete;
  ErrorState(ErrorState&& other) noexcept : code(other.code), cause(other.cause) {
    other.code = 0;
    other.cause = nullptr;
  }
  ErrorState& operator=(ErrorState&& other) noexcept;
  ~ErrorState() { clear(); }

  bool failed() const { return code != 0; }
  // Releases the cause and sets the code back to 0.
  void clear();
  // The spelled cause chain ("Unspecified error." when there is none).
  std::string text() const { return spellToString(cause); }
  // Takes the cause out of the state; the caller owns it.
  Cause* takeCause();
};

// Releases the state's cause, stores `code` and the static cause of that code.
int setCode__cause(ErrorState* state, ErrorCode code);

// Sets the code to 25 when it is 0 and chains a text cause (the text copied)
// in front of the old cause.
int setText__cause(ErrorState* state, const char* text, size_t length);
int setText__cause(ErrorState* state, std::string_view text);
// Same, with a code: a non-zero code is stored; 0 keeps the existing code or
// stores 25 when there is none.
int setText__cause(ErrorState* state, ErrorCode code, std::string_view text);

// A formatted cause (at most 255 bytes) wrapping the old cause. A non-zero
// code is stored; 0 keeps the existing code or stores 25 when there is none.
int setFormatted__cause(ErrorState* state, ErrorCode code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int setFormattedV__cause(ErrorState* state, ErrorCode code, const char* format, va_list args);

// Does nothing unless `status` is 0; then as setFormatted__cause with code 0.
// Answers `status`, so callers can `return failFormatted__cause(state, ok, ...)`.
int failFormatted__cause(ErrorState* state, int status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same with an explicit code.
int failFormattedCode__cause(ErrorState* state, int status, ErrorCode code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Moves code and cause from `holder` into `target`, releasing the target's old
// cause and clearing the holder; answers the moved code. A null holder sets
// code 25 on the target. With a null target the holder is just cleared.
ErrorCode moveState__cause(ErrorState* target, ErrorState* holder);

// System errors (see cause.h). Each releases the old cause, sets code 25 and a
// system-error cause; the set* functions answer 0.
int setErrno__cause(ErrorState* state, int err);
// True when `err` is 0; otherwise as setErrno__cause and false.
bool checkErrno__cause(ErrorState* state, int err);
// True when `ok`; otherwise the current errno (EINVAL when errno is 0, so a
// failure never carries code 0) and false.
bool checkLastError__cause(ErrorState* state, bool ok);
// As checkErrno__cause, but only when the state holds no code yet.
bool checkErrnoIfNone__cause(ErrorState* state, int err);

// The message protocol's Windows error numbers (1223 for a cancelled call...).
int setWinError__cause(ErrorState* state, int code);
// True when `code` is 0; otherwise as setWinError__cause and false.
bool failWinError__cause(ErrorState* state, int code);

}  // namespace qx
