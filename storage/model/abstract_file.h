// CAbstractFile: one found file, whatever scan found it: its path in the
// results, size, time, flags, result group, optional typed attributes and the
// owned extent list that says where its bytes lie.
//
// Producers (file-system walk, FAT/exFAT rebuild, carvers, protected-data
// records) fill a new file:
//
//   auto file = std::make_unique<CAbstractFile>();
//   file->SetPath(u"\\Photos\\a.jpg");       // cleaned: see CleanFoundPath
//   file->size = 12345; file->time = mtime;  // seconds since 1970 UTC
//   file->group = uint8_t(FoundFileGroup::Found); file->deleted = 1;
//   auto place = std::make_unique<CAbstractFilePlace>();
//   place->unit = DeviceSectors; place->extents = {{2048, 25}};
//   file->SetPlace(std::move(place));
//
// and hand it to the scan result (CScannerRezult), which then owns it.
//
// Archive form, with the archive's object schema s (every save writes s = 8):
//   1. s > 2: u8 presence (1 = no map); when present a Count and per entry an
//      i16 key and the CVarObj form.
//      s <= 2 (read only): u8 presence; when present a Count and per entry an
//      i16 key and the 18-byte memory image of an old CVarObj (bytes 8..15 the
//      u64 value, byte 16 the type; a type-5 entry has no text and loads empty).
//   2. place as an optional object (presence byte, CAbstractFilePlace form).
//   3. path and 4. recoveredPath: narrow strings holding UTF-8.
//   5. errorText: wide string.
//   6. bool8 recovered, bool8 checked, u8 condition, u8 group, bool8 deleted.
//   7. u64 size.  8. time in the time form.
// Loading refuses a group byte outside FoundFileGroup and negative counts.
//
// Not thread-safe: one thread at a time changes a file (the scan thread until
// it hands the file over, then the UI thread or the recovery worker).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/archive/serializable.h"
#include "storage/model/abstract_file_place.h"
#include "storage/model/attribute_map.h"
#include "storage/model/found_file_types.h"

namespace qx {

// The results tree's row showing an object (scancontrol/results/results_tree.h),
// opaque to the model.
struct ResultsTreeNode;

class CAbstractFile : public CAbstract {
  QX_DECLARE_SERIAL(CAbstractFile)
 public:
  CAbstractFile() = default;
  CAbstractFile(const CAbstractFile& other);
  CAbstractFile& operator=(const CAbstractFile&) = delete;
  ~CAbstractFile() override;

  // Takes ownership; the previous place is destroyed. Passing the place already
  // held is harmless.
  void SetPlace(std::unique_ptr<CAbstractFilePlace> newPlace);
  // Takes ownership of the map; the previous one is destroyed.
  void SetAttributes(std::unique_ptr<AttributeMap> map);
  // path = CleanFoundPath(text). Every path of a found file goes through here.
  void SetPath(std::u16string_view text);
  // The same for a path built just for this file: a path that is already
  // clean is kept as it is, without a copy (the quick scan sets 10^5 paths).
  void AdoptPath(std::u16string&& text);
  const std::u16string& GetPath() const { return path_; }

  FoundFileGroup Group() const { return static_cast<FoundFileGroup>(group); }
  // The attribute `key`, or null when there is no map or no such entry.
  const CVarObj* FindAttribute(int16_t key) const { return attributes ? attributes->Find(key) : nullptr; }

  void Serialize(Archive& ar) override;

  std::u16string recoveredPath;  // the copy the last successful recovery wrote
  std::u16string errorText;      // why the last recovery failed
  std::unique_ptr<AttributeMap> attributes;
  uint8_t recovered = 0;     // 0/1
  uint8_t checked = 0;       // 0/1: the user's recovery check mark
  uint8_t condition = 0;     // FoundFileCondition
  uint8_t group = 0;         // FoundFileGroup
  uint8_t deleted = 0;       // 0/1
  // 0/1: `contentCheck` holds the check of the file's bytes taken when it
  // was found (first_block_check.h).
  uint8_t contentCheckTaken = 0;
  // The check of the file's first bytes taken when it was found
  // (first_block_check.h): bytes covered, 0 for none. Both checks are kept by
  // the scan result's saved form, not by this one.
  uint16_t firstBlockBytes = 0;
  ResultsTreeNode* treeItem = nullptr;  // the results-tree row showing the file; not archived
  uint64_t size = 0;
  int64_t time = 0;  // last modification, seconds since 1970 UTC; 0 when unknown
  std::unique_ptr<CAbstractFilePlace> place;
  uint64_t firstBlockHash = 0;  // FnvHash of those bytes
  uint64_t contentCheck = 0;    // ContentCheckBuilder::Value of the bytes it covers

 private:
  void SerializeAttributes(Archive& ar);

  std::u16string path_;  // starts with a backslash; set only through SetPath
};

}  // namespace qx
