// Continuation: a procedure and its context, invoked later with up to five
// argument words (missing ones are zero). The timers use one to fire on the
// timer thread when they have no poster.
//
// Not thread-safe: set it before handing it to the thread that invokes it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace qx::service {

struct Continuation {
  using Procedure = void (*)(void* context, Continuation& self, const uintptr_t arguments[5]);
  Procedure procedure = nullptr;
  void* context = nullptr;
};

void initContinuation__cont(Continuation& continuation);
// Calls the procedure (nothing when there is none); at most five arguments.
void invokeContinuation__cont(Continuation& continuation, std::initializer_list<uintptr_t> arguments = {});
void setContinuation__cont(Continuation& continuation, Continuation::Procedure procedure, void* context);
std::pair<Continuation::Procedure, void*> retrieveContinuation__cont(const Continuation& continuation);

}  // namespace qx::service
