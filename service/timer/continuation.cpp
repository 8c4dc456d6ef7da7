/*
 * Stores a procedure with its context pointer and calls it with a fixed array of five words.
 */
#include "service/timer/continuation.h"

#include <cstddef>

namespace qx::service {

void initContinuation__cont(Continuation& continuation) { continuation = Continuation{}; }

void invokeContinuation__cont(Continuation& continuation, std::initializer_list<uintptr_t> arguments) {
  if (!continuation.procedure) return;
  uintptr_t words[5] = {0, 0, 0, 0, 0};
  size_t index = 0;
  // Arguments fill the array from the front: {7} arrives as {7, 0, 0, 0, 0}, and a sixth is
  // dropped.
  for (const uintptr_t argument : arguments) {
    if (index == 5) break;
    words[index++] = argument;
  }
  // The words live in this call's frame, so a procedure that needs them later must copy them.
  continuation.procedure(continuation.context, continuation, words);
}

void setContinuation__cont(Continuation& continuation, Continuation::Procedure procedure, void* context) {
  continuation.procedure = procedure;
  continuation.context = context;
}

std::pair<Continuation::Procedure, void*> retrieveContinuation__cont(const Continuation& continuation) {
  return {continuation.procedure, continuation.context};
}

}  // namespace qx::service
