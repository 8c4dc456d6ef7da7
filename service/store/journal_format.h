// The roll-forward journal beside each database ("live.db.jrn"): a 12-byte
// header {u32 mark 2, u32 state, u32 count} and `count` records of a 16-byte
// header {u32 sequence, u64 database offset, u32 length} followed by the page
// bytes as they go to the database. All little-endian. The file is never
// truncated; bytes after the counted records are stale.
#pragma once

#include <cstdint>

namespace qx::service {

inline constexpr uint32_t kJournalMark = 2;
inline constexpr uint32_t kJournalHeaderSize = 12;
inline constexpr uint32_t kJournalRecordHeaderSize = 16;

enum class JournalState : uint32_t {
  kClean = 0,      // nothing to replay
  kWriting = 1,    // a transaction is being written; the database is untouched
  kCommitted = 2,  // the records must reach the database
};

}  // namespace qx::service
