// Small enumerations of the found-file model: result groups, attribute keys,
// condition values.
#pragma once

#include <cstdint>

namespace qx {

// The result group of a found file: the top folder it is shown under when the
// results show groups. The folder's name is the string-table text of the id.
enum class FoundFileGroup : uint8_t {
  Reconstructed = 0,  // carved by the deep scan (the default); string 10035 "Reconstructed files"
  Existing = 1,       // an existing file of a file system; 10099 "Existing files"
  Found = 2,     // deleted/orphaned, on a lost partition, or rebuilt from directories; 10168 "Found files"
  Pellisk = 3,   // a record of the protection service's deleted-file log; 10530 "Pellisk"
  Sollenby = 4,  // a copy kept by the protection service's keep-copies mode; 10464 "Sollenby"
};
inline constexpr uint8_t kFoundFileGroupCount = 5;

// String-table id of a group's folder name; 0 for a value outside the table.
inline uint32_t FoundFileGroupStringId(uint8_t group) {
  constexpr uint32_t ids[kFoundFileGroupCount] = {10035, 10099, 10168, 10530, 10464};
  return group < kFoundFileGroupCount ? ids[group] : 0;
}

// Keys of the attribute map that the scans write.
enum FoundFileAttr : int16_t {
  LinkMark = 3,      // U16 value kLinkMarkValue: the entry is a link on an HFS+ volume
  CreationTime = 5,  // Time: the creation time the file system reports (0 when none)
  // The file's bytes are not its extents' bytes (kept inside its metadata
  // record, or stored compressed): they are read through the file system by
  // this metadata address (U64), which must still hold the same file: the
  // same size and, where the file system numbers reuses (NTFS), this
  // sequence (U32).
  MetadataAddress = 64,
  MetadataSequence = 65,
  // U64: the content check (common/content) the protection service took of
  // a file it recorded, each kind under its own key (a build that does not
  // know a key never compares its value as another kind). A recovery
  // compares it with what the file's extents hold; a Pellisk file without
  // one cannot be verified. Key 66 held the check of kind 1 (both ends only)
  // in scans saved by earlier builds: it is never read, so such files come
  // back unverified.
  ContentCheck2 = 67,
  ContentCheck3 = 68,
};
inline constexpr uint16_t kLinkMarkValue = 10001;

// What the scan knows of a found file's data (`CAbstractFile::condition`).
enum FoundFileCondition : uint8_t {
  ConditionUnknown = 0,
  ConditionAllocated = 1,   // allocated in its file system
  ConditionIncomplete = 2,  // the extents cover less than the size and could not be completed
  // Blocks of its extents hold other data now (a file written since it was
  // deleted, the protection service's own store): its bytes are not whole.
  ConditionOverwritten = 3,
};

}  // namespace qx
