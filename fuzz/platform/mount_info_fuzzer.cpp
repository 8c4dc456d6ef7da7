// The mountinfo parser over arbitrary text: no crash, and every entry it
// keeps has the fields a caller relies on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : qx::platform::ParseMountInfo(text)) {
    if (entry.root.empty() && entry.mountPoint.empty()) __builtin_trap();
    qx::platform::FindVolumeMount({entry}, entry.major, entry.minor, entry.source);
  }
  return 0;
}
