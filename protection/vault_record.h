// onVaultRecord: one record of a file the protection service saw deleted
// (an "enumRecords" notification) as a found file: path from "sFolder" and
// "sFile", size "nSize", time "dtModf", group 3 (Pellisk), deleted, and a
// place in file-system blocks from "rgOffsets" and "rgExtents". Runs that
// start at UINT64_MAX stay holes (read as zeros). "nContentCheck3" or
// "nContentCheck2", when the service sent one, becomes the file's
// ContentCheck3 or ContentCheck2 attribute.
//
// Names come from the service's database and are not trusted: the folder
// is split at '/', empty components dropped, and every component and the
// name cleaned (CleanNameComponent: a '\' in a Linux name cannot make a
// folder, "." and ".." cannot climb) before they are joined with '\'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/value/value.h"
#include "protection/vault_record_fields.h"
#include "storage/model/abstract_file.h"

namespace qx {

// The found file, or null for a record without a name, of size 0 or
// without runs.
std::unique_ptr<CAbstractFile> onVaultRecord(const VaultRecordFields& record);
// The same from the record's dictionary.
std::unique_ptr<CAbstractFile> onVaultRecord(const Value* record);

// Records that make found files, gathered on the thread that reads the
// notifications and turned into found files (onVaultRecord's) on the thread
// that waits for them, so that reading and building run side by side. Its
// room is kept from batch to batch. One thread at a time.
class VaultRecordBatch {
 public:
  // Keeps a copy of the record; false, keeping nothing, for a record
  // onVaultRecord drops.
  bool add(const VaultRecordFields& record);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Appends the records' found files in order and empties the batch.
  void moveFilesTo(std::vector<std::unique_ptr<CAbstractFile>>& files);

 private:
  struct Entry {
    size_t texts;  // the folder's bytes, then the name's, in texts_
    size_t folderLength;
    size_t nameLength;
    size_t runs;  // the first run in runs_
    size_t runCount;
    uint64_t size;
    uint64_t time;
    bool overwritten;
    std::optional<KindedContentCheck> contentCheck;
  };
  std::vector<Entry> entries_;
  std::string texts_;
  std::vector<FileExtent> runs_;
};

}  // namespace qx
