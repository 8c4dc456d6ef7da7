/*
 * Walks a cursor through the buffer, header then name, and tests each length against the bytes
 * left before using it.
 */
#include "platform/watch/inotify_events.h"

#include <sys/inotify.h>

#include <cstring>

namespace qx::platform {

bool ParseInotifyEvents(const uint8_t* data, size_t size, std::vector<InotifyEvent>* events) {
  size_t position = 0;
  while (position < size) {
    if (size - position < sizeof(inotify_event)) return false;
    inotify_event header;
    // Copied out, since the cursor need not be aligned for the struct.
    std::memcpy(&header, data + position, sizeof header);
    position += sizeof header;
    if (header.len > size - position) return false;
    InotifyEvent event;
    event.wd = header.wd;
    event.mask = header.mask;
    event.cookie = header.cookie;
    const char* name = reinterpret_cast<const char*>(data + position);
    // len includes the zero padding, which strnlen leaves off.
    event.name.assign(name, strnlen(name, header.len));
    position += header.len;
    events->push_back(std::move(event));
  }
  return true;
}

}  // namespace qx::platform
