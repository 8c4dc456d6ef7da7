/*
 * Turns the std::system_error of a failed thread start into false plus its text; exceptions of
 * other types still reach the caller.
 */
#include "common/thread/start_thread.h"

#include <system_error>
#include <utility>

namespace qx {

bool StartThread(std::thread* thread, std::function<void()> body, std::string* why,
                 const ThreadStarter& starter) {
  try {
    *thread = starter ? starter(std::move(body)) : std::thread(std::move(body));
    return true;
  } catch (const std::system_error& error) {
    if (why) *why = error.what();
    return false;
  }
}

}  // namespace qx
