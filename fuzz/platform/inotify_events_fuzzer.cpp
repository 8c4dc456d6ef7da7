// The inotify event-buffer parser on arbitrary bytes: it must never read
// past the buffer, whatever lengths the events claim.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/watch/inotify_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<qx::platform::InotifyEvent> events;
  qx::platform::ParseInotifyEvents(data, size, &events);
  size_t names = 0;
  for (const auto& event : events) names += event.name.size();
  return names > size ? 1 : 0;
}
