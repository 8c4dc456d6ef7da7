// The inotify event buffer as read(2) returns it: a sequence of
// struct inotify_event, each followed by its zero-padded name. The bytes come
// from the kernel, but the parser checks every length anyway (it is fuzzed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::platform {

struct InotifyEvent {
  int32_t wd = 0;
  uint32_t mask = 0;
  uint32_t cookie = 0;
  std::string name;  // empty for events of the watched folder itself
};

// Appends the events of `size` bytes at `data`; false when an event does not
// fit (the events before it are kept).
bool ParseInotifyEvents(const uint8_t* data, size_t size, std::vector<InotifyEvent>* events);

}  // namespace qx::platform
