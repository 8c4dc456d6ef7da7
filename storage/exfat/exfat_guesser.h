// The exFAT layout guesser of the deep scan: it is fed every block of the
// scanned area as 512-byte sectors, recognises boot sectors, FAT starts,
// up-case tables and directory sectors among them, refines the volume's
// layout (above all the position of the cluster heap) and assembles every
// directory entry set it meets (file, stream extension and name entries,
// live or deleted) into one record for the catalog collector.
//
// Nothing here fails: unexpected sectors are ignored or logged as omitted.
// Not thread-safe; the deep scan's carving task feeds it.
#pragma once

#include <cstdint>

#include "common/error/log_sink.h"
#include "storage/exfat/exfat_layout.h"

namespace qx {

inline constexpr uint32_t kExfatEntryBytes = 32;
inline constexpr uint32_t kExfatMaxSetEntries = 19;  // a file entry and up to 18 secondaries
inline constexpr uint32_t kExfatMaxNameChars = 260;

// One assembled entry set. The pointers are valid only during the delivery.
struct ExfatEntrySet {
  uint64_t position = 0;  // of the file entry
  const uint8_t* entries = nullptr;
  uint32_t entryCount = 0;
  uint32_t attributes = 0;  // of the file entry
  uint64_t time = 0;        // last modification, Unix seconds; 0 when the date is not valid
  uint64_t dataLength = 0;
  uint32_t firstCluster = 0;
  const char16_t* name = nullptr;  // not terminated
  uint32_t nameLength = 0;         // characters
};

// Where the guesser delivers entry sets (the catalog collector's side).
class ExfatEntrySetSink {
 public:
  virtual void OnEntrySet(const ExfatEntrySet& set) = 0;

 protected:
  ~ExfatEntrySetSink() = default;
};

// The guesser's states; it only moves forward through them (a new boot
// sector in state 1 starts over in state 1).
enum ExfatGuesserState : uint32_t {
  kExfatNothingFound = 0,
  kExfatBootFound = 1,
  kExfatBootPinned = 2,  // by a FAT start or the backup boot sector
  kExfatDirectorySeen = 3,
  kExfatUpcaseEntrySeen = 4,
  kExfatUpcaseFirst = 5,  // an up-case table before any directory
  kExfatUpcaseAfterDirectory = 6,
  kExfatHeapGuessed = 7,
};

struct ExfatGuesser {
  LogSink* log = nullptr;
  uint32_t state = kExfatNothingFound;
  uint64_t nextPosition = 0;  // right after the last byte fed
  // The pending entry set.
  uint8_t pending[kExfatMaxSetEntries][kExfatEntryBytes] = {};
  uint32_t pendingCollected = 0;
  uint32_t pendingExpected = 0;  // 0: no set pending
  uint64_t pendingPosition = 0;
  ExfatEntrySetSink* sink = nullptr;
  ExfatLayout layout;
};

// Feeds `count` bytes found at `position` of the address space; a remainder
// below 512 bytes is ignored.
void feedExfatSectors(ExfatGuesser* guesser, uint64_t count, uint64_t position, const uint8_t* bytes);

// Delivers the pending entry set (when it has its stream extension and one
// name entry) and empties it. Feeding calls it at every break; the owner
// calls it once after the last block.
void flushExfatEntrySet(ExfatGuesser* guesser);

// The directory test: whether 512 bytes look like 16 directory entries of a
// volume with `clusterCount` clusters.
bool LooksLikeExfatDirectorySector(const uint8_t* sector, uint64_t clusterCount);
// Its two parts: a quick look that says yes only for sectors the test
// refuses whatever the cluster count (every sector of a deep scan meets it
// first), and the test without it.
bool SurelyNoExfatDirectorySector(const uint8_t* sector);
bool CountsAsExfatDirectorySector(const uint8_t* sector, uint64_t clusterCount);

}  // namespace qx
