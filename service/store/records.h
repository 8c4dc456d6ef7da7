// The records of "live.db" and "dead.db" and their byte layouts.
//
//  LiveKey     u32 folder length, folder, u32 name length, name
//  LiveRecord  u32 kind (4 folder, 8 file), u64 size, u32 modification time,
//              u32 run count, runs {u64 start, u64 length}
//  DeadRecord  key: u64 start of the first run;
//              value: u32 folder length, folder, u32 name length, name,
//              u64 size, u32 deletion time, u32 run count (>= 1), runs
//
// A file's content check (common/content) follows the runs of both values
// when the service could take it: u32 tag kContentCheckTag, u32 kind, u64
// check. Readers have always ignored the bytes after the last run, so stores
// with checks still open in earlier builds, and values without one (written
// by earlier builds) read as records without a check. New checks are of
// kContentCheckKind; one of kind 2, written by earlier builds, keeps its
// kind and is compared as such. A check of a kind this build does not
// compute (kind 1, of both ends only, or a later one) reads as none: its
// file comes back unverified.
//
// Integers are in the database file's byte order (`swapped` when the file
// was written by a machine of the other order). Texts are UTF-8 without a
// terminator. Readers check every length and count against the bytes there
// are before using it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/content/content_check.h"
#include "common/error/error_state.h"

namespace qx::service {

using RecordBytes = std::span<const uint8_t>;

inline constexpr uint32_t kLiveKindFolder = 4;
inline constexpr uint32_t kLiveKindFile = 8;
// "QXCK" as little-endian bytes: marks a content check after the runs.
inline constexpr uint32_t kContentCheckTag = 0x4b435851;

// A run of a file's data: on NTFS {cluster number, cluster count}, on FAT
// {sector number from the start of the volume, sector count}. A start of
// UINT64_MAX is a hole.
inline constexpr uint64_t kHoleStart = UINT64_MAX;
struct Run {
  uint64_t start = 0;
  uint64_t length = 0;
  bool is_hole() const { return start == kHoleStart; }
  bool operator==(const Run&) const = default;
};

// The first run that holds data, null when there is none (no runs, or only
// holes): it keys the file's dead record.
const Run* FirstDataRun(const std::vector<Run>& runs);

struct LiveKey {
  std::string folder;
  std::string name;
  bool operator==(const LiveKey&) const = default;
};

struct LiveRecord {
  uint32_t kind = kLiveKindFile;
  uint64_t size = 0;
  uint32_t modification_time = 0;
  std::vector<Run> runs;
  // The file's content check when it was recorded (none for folders, for
  // records of earlier builds, or when the file could not be read).
  std::optional<KindedContentCheck> content_check = std::nullopt;
  bool operator==(const LiveRecord&) const = default;
};

struct DeadRecord {
  std::string folder;
  std::string name;
  uint64_t size = 0;
  uint32_t deletion_time = 0;
  std::vector<Run> runs;
  // The content check of the live record it came from.
  std::optional<KindedContentCheck> content_check = std::nullopt;
  bool operator==(const DeadRecord&) const = default;
};

// The texts of failed encodings and decodings.
inline constexpr const char* kTextBadLiveRecord = "Incorrect live record in Pellisk.";
inline constexpr const char* kTextBadDeadRecord = "Incorrect dead record in Pellisk.";
inline constexpr const char* kTextBrokenSerialization = "Serialization is broken.";

// Encoders: false with code 28 "Incorrect size in <writer>." when a length
// does not fit its 32-bit field.
bool EncodeLiveKey(const LiveKey& key, bool swapped, std::vector<uint8_t>* out, ErrorState* state);
bool EncodeLiveRecord(const LiveRecord& record, bool swapped, std::vector<uint8_t>* out, ErrorState* state);
// Key (8 bytes) and value of a dead record. The key is the start of the
// first run that holds data: a file that begins with a hole would otherwise
// share the key of every such file, and each deletion would replace the
// last. A record needs such a run.
bool EncodeDeadRecord(const DeadRecord& record, bool swapped, std::vector<uint8_t>* key,
                      std::vector<uint8_t>* value, ErrorState* state);

// Decoders: false with code 25 and the record text on damage; bytes after
// the last run that are not a whole content check of a known kind are
// ignored (the record then has none).
bool DecodeLiveKey(RecordBytes bytes, bool swapped, LiveKey* key, ErrorState* state);
// The value-only reader keeps the kind's low byte.
bool DecodeLiveRecord(RecordBytes bytes, bool swapped, LiveRecord* record, ErrorState* state);
bool DecodeDeadRecord(RecordBytes key, RecordBytes value, bool swapped, DeadRecord* record,
                      ErrorState* state);

// The order of "live.db": folders, then names, each as unsigned bytes over
// the common length, the shorter first on an equal prefix. Lengths that run
// past the key are cut to what is there, so damaged keys still compare.
int CompareLiveKeys(std::span<const uint8_t> a, std::span<const uint8_t> b);
int CompareLiveKeysSwapped(std::span<const uint8_t> a, std::span<const uint8_t> b);

// The flat form of a dead record in host order (the store's batches for the
// record enumeration): appended to `out`; read back from `position`, which
// moves past the record. Reading fails with code 28 "Serialization is
// broken." when the record does not fit before the end. The flat form holds
// no content check (the cursor keeps it beside the batch).
void AppendFlatDeadRecord(const DeadRecord& record, std::vector<uint8_t>* out);
bool ReadFlatDeadRecord(RecordBytes bytes, size_t* position, DeadRecord* record, ErrorState* state);

// A volume-relative path split into the record's folder and name: '\'
// becomes '/', a trailing separator of a path longer than two bytes goes,
// the folder keeps its leading '/' ("/" for an item in the root), the name
// is what follows the last separator.
LiveKey SplitRecordPath(std::string_view path);
LiveKey SplitRecordPath(std::u16string_view path);

}  // namespace qx::service
