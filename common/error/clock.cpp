/*
 * Reads the system's real-time clock and rebases it to 1601.
 */
#include "common/error/clock.h"

#include <ctime>

namespace qx {

uint64_t readMillis__clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return unixToMillis1601(now.tv_sec, now.tv_nsec);
}

}  // namespace qx
