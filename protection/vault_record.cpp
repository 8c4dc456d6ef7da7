#include "protection/vault_record.h"

#include <algorithm>
#include <string_view>

#include "platform/text/text_codec.h"
#include "storage/model/found_file_types.h"
#include "storage/text/path_helpers.h"

namespace qx {
namespace {

std::u16string RecordPath(std::string_view folder, std::string_view name) {
  std::u16string path;
  path.reserve(folder.size() + name.size() + 2);
  while (!folder.empty()) {
    const size_t slash = folder.find('/');
    const std::string_view component = folder.substr(0, slash);
    if (!component.empty()) {
      path += u'\\';
      path += CleanNameComponent(Utf8ToUtf16(component));
    }
    if (slash == std::string_view::npos) break;
    folder.remove_prefix(slash + 1);
  }
  // Folder "/" gives "\a.txt" (an empty folder is the caller's: "a.txt").
  path += u'\\';
  path += CleanNameComponent(Utf8ToUtf16(name));
  return path;
}

}  // namespace

std::unique_ptr<CAbstractFile> onVaultRecord(const VaultRecordFields& record) {
  if (!record.hasFile || record.file.empty() || !record.hasSize || record.size == 0) return nullptr;
  const size_t runs =
      record.hasOffsets && record.hasExtents ? std::min(record.offsets.size(), record.extents.size()) : 0;
  if (runs == 0) return nullptr;
  auto file = std::make_unique<CAbstractFile>();
  file->AdoptPath(record.hasFolder && !record.folder.empty() ? RecordPath(record.folder, record.file)
                                                             : CleanNameComponent(Utf8ToUtf16(record.file)));
  file->size = record.size;
  if (record.hasTime) file->time = static_cast<int64_t>(record.time);
  file->group = static_cast<uint8_t>(FoundFileGroup::Pellisk);
  file->deleted = 1;
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = FileSystemBlocks;
  place->extents.resize(runs);
  for (size_t i = 0; i < runs; ++i) place->extents[i] = {record.offsets[i], record.extents[i]};
  file->SetPlace(std::move(place));
  return file;
}

std::unique_ptr<CAbstractFile> onVaultRecord(const Value* record) {
  if (!record) return nullptr;
  VaultRecordFields fields;
  collectVaultRecordFields(record, &fields);
  return onVaultRecord(fields);
}

}  // namespace qx
