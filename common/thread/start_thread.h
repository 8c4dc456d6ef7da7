// StartThread: a thread started where the system may have none to give
// (std::thread throws std::system_error when the process is out of threads
// or memory for a stack). The caller gets false and the reason instead, so
// that the job the thread was for fails with a message and the program goes
// on; an exception out of a GUI handler or a constructor would end it.
//
//   std::string why;
//   if (!StartThread(&thread_, [this] { Run(); }, &why, starter_)) Fail(why);
//
// A ThreadStarter stands in for std::thread's constructor where tests must
// see what a failed start does; empty: std::thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace qx {

using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Starts `body` on a new thread into `*thread` (which must not hold one).
// False, with `*thread` untouched and the system's reason in `*why` (when
// given), when no thread could be started.
bool StartThread(std::thread* thread, std::function<void()> body, std::string* why = nullptr,
                 const ThreadStarter& starter = {});

}  // namespace qx
