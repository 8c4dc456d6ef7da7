// Test doubles at the rebuild's seams: the shared recording log sink and an
// entry-set sink that keeps copies of the sets it is handed.
#pragma once

#include <string>
#include <vector>

#include "storage/exfat/exfat_guesser.h"
#include "tests/support/recording_log.h"

namespace qx::test {

struct KeptEntrySet {
  uint64_t position;
  uint32_t entryCount;
  uint32_t attributes;
  uint64_t time;
  uint64_t dataLength;
  uint32_t firstCluster;
  std::u16string name;
};

class RecordingEntrySink final : public ExfatEntrySetSink {
 public:
  void OnEntrySet(const ExfatEntrySet& set) override {
    sets.push_back({set.position, set.entryCount, set.attributes, set.time, set.dataLength, set.firstCluster,
                    std::u16string(set.name, set.nameLength)});
  }
  std::vector<KeptEntrySet> sets;
};

}  // namespace qx::test
