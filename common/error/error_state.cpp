/*
 * Fills a caller's state with a code and an owned cause chain. The setters go one of two ways:
 * code and system-error setters drop the old cause for a new one, while text and formatted setters
 * hand it to the new cause, which wraps it. So a low layer records the root failure first and
 * higher layers add their text afterwards; the other order would lose the text.
 */
#include "common/error/error_state.h"

#include <cerrno>

namespace qx {

ErrorState& ErrorState::operator=(ErrorState&& other) noexcept {
  // Self-assignment would otherwise clear the very code and cause about to be moved.
  if (this != &other) {
    clear();
    code = other.code;
    cause = other.cause;
    other.code = 0;
    other.cause = nullptr;
  }
  return *this;
}

void ErrorState::clear() {
  if (cause) cause->release();
  cause = nullptr;
  code = 0;
}

// The code stays behind: a failed state still answers failed(), though text() now gives
// "Unspecified error.".
Cause* ErrorState::takeCause() {
  Cause* taken = cause;
  cause = nullptr;
  return taken;
}

namespace {

void replaceCause(ErrorState* state, Cause* cause) {
  // The comparison keeps a cause stored over itself from being freed while still in use.
  if (state->cause && state->cause != cause) state->cause->release();
  state->cause = cause;
}

// With code 0, a state holding 26 keeps 26 and one holding 0 gets 25; code 30 replaces either.
void storeCodeOrDefault(ErrorState* state, ErrorCode code) {
  if (code != 0) state->code = code;
  else if (state->code == 0) state->code = kErrorUnspecified;
}

// Wraps the state's cause; out of memory leaves the static cause of code 29,
// so the error itself is never lost.
void chainText(ErrorState* state, const char* text, size_t length) {
  // The old cause is already released when this answers null, so the state's pointer must be
  // overwritten on both paths.
  Cause* cause = createText__cause(state->cause, text, length);
  state->cause = cause ? cause : staticCause__cause(kErrorNoMemory);
}

}  // namespace

int setCode__cause(ErrorState* state, ErrorCode code) {
  if (state == nullptr) return 0;
  replaceCause(state, staticCause__cause(code));
  state->code = code;
  return 0;
}

int setText__cause(ErrorState* state, const char* text, size_t length) {
  if (state == nullptr) return 0;
  storeCodeOrDefault(state, 0);
  chainText(state, text, length);
  return 0;
}

int setText__cause(ErrorState* state, std::string_view text) {
  return setText__cause(state, text.data(), text.size());
}

int setText__cause(ErrorState* state, ErrorCode code, std::string_view text) {
  if (state == nullptr) return 0;
  storeCodeOrDefault(state, code);
  chainText(state, text.data(), text.size());
  return 0;
}

int setFormattedV__cause(ErrorState* state, ErrorCode code, const char* format, va_list args) {
  if (state == nullptr) return 0;
  storeCodeOrDefault(state, code);
  // No null check is needed: createFormatted__cause answers a static cause when memory runs out.
  state->cause = createFormatted__cause(state->cause, format, args);
  return 0;
}

int setFormatted__cause(ErrorState* state, ErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  setFormattedV__cause(state, code, format, args);
  va_end(args);
  return 0;
}

int failFormatted__cause(ErrorState* state, int status, const char* format, ...) {
  if (status != 0 || state == nullptr) return status;
  va_list args;
  va_start(args, format);
  setFormattedV__cause(state, 0, format, args);
  va_end(args);
  return status;
}

int failFormattedCode__cause(ErrorState* state, int status, ErrorCode code, const char* format, ...) {
  if (status != 0 || state == nullptr) return status;
  va_list args;
  va_start(args, format);
  setFormattedV__cause(state, code, format, args);
  va_end(args);
  return status;
}

ErrorCode moveState__cause(ErrorState* target, ErrorState* holder) {
  if (holder == nullptr) {
    if (target) setCode__cause(target, kErrorUnspecified);
    return kErrorUnspecified;
  }
  ErrorCode code = holder->code;
  if (target == nullptr) {
    holder->clear();
    return code;
  }
  // Going on with one state as both would wipe the cause and code just stored.
  if (target == holder) return code;
  replaceCause(target, holder->cause);
  target->code = code;
  holder->cause = nullptr;
  holder->code = 0;
  return code;
}

int setErrno__cause(ErrorState* state, int err) {
  if (state == nullptr) return 0;
  replaceCause(state, createErrno__cause(err));
  state->code = kErrorUnspecified;
  return 0;
}

bool checkErrno__cause(ErrorState* state, int err) {
  if (err == 0) return true;
  setErrno__cause(state, err);
  return false;
}

bool checkLastError__cause(ErrorState* state, bool ok) {
  if (ok) return true;
  // errno is read before the cause is built, since calls made on the way may change it.
  int err = errno;
  setErrno__cause(state, err != 0 ? err : EINVAL);
  return false;
}

// Still answers false when an earlier code is kept, so the first failure stays the reported one.
bool checkErrnoIfNone__cause(ErrorState* state, int err) {
  if (err == 0) return true;
  if (state && state->code == 0) setErrno__cause(state, err);
  return false;
}

int setWinError__cause(ErrorState* state, int code) {
  if (state == nullptr) return 0;
  replaceCause(state, createWinError__cause(code));
  state->code = kErrorUnspecified;
  return 0;
}

bool failWinError__cause(ErrorState* state, int code) {
  if (code == 0) return true;
  setWinError__cause(state, code);
  return false;
}

}  // namespace qx
