// Feeds arbitrary bytes to the directory parser, both as one run of entries
// and entry by entry, over a guessed layout whose length comes from the input.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "storage/fat/fat_dir_parser.h"
#include "storage/fat/fat_layout.h"

namespace {

class CountingListener : public qx::Fat32DirEntryListener {
 public:
  void OnDirEntry(uint64_t, std::unique_ptr<qx::Fat32DirEntry> e) override { names += e->longName.size(); }
  void OnVolumeLabel(uint64_t, std::unique_ptr<qx::Fat32DirEntry> e) override { names += e->shortName.size(); }
  void OnDotEntries(uint32_t, uint64_t, uint32_t, uint64_t) override {}
  void OnInvalidEntry(uint64_t, uint32_t, uint32_t) override {}
  void OnDirectoryEnd(uint64_t, uint32_t, uint32_t) override {}
  size_t names = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  qx::Fat32Layout layout(static_cast<uint64_t>(data[0] + 1) << 22, 0);
  ++data;
  --size;
  const uint32_t length = static_cast<uint32_t>(size / 32 * 32);
  {
    qx::Fat32DirEntryParser parser(layout, qx::DefaultFat32NamingOptions());
    CountingListener listener;
    // Keep parsing past free and invalid entries, as the catalog rebuild does.
    for (uint32_t offset = 0; offset < length; offset += 32)
      parser.Parse(offset, data + offset, length - offset, listener);
  }
  {
    qx::Fat32DirEntryParser parser(layout, qx::DefaultFat32NamingOptions());
    std::unique_ptr<qx::Fat32DirEntry> slot;
    for (uint32_t offset = 0; offset < length; offset += 32) parser.Parse(offset, data + offset, slot);
  }
  return 0;
}
