#include "protection/vault_record.h"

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

bool ReadU64(const Value* dict, const char* key, uint64_t* out) {
  const Value* value = retrieveChild__value(dict, key, std::char_traits<char>::length(key));
  return value && (value->type == ValueType::Int || value->type == ValueType::Int64) &&
         readInt__value(value, out, 8);
}

}  // namespace

std::unique_ptr<CAbstractFile> onVaultRecord(const Value* record) {
  if (!record) return nullptr;
  std::string_view folder, name;
  uint64_t size = 0;
  if (!retrieveString__value(record, "sFile", &name) || name.empty() || !ReadU64(record, "nSize", &size) ||
      size == 0)
    return nullptr;
  const bool hasFolder = retrieveString__value(record, "sFolder", &folder);
  auto file = std::make_unique<CAbstractFile>();
  file->AdoptPath(hasFolder && !folder.empty() ? RecordPath(folder, name)
                                               : CleanNameComponent(Utf8ToUtf16(name)));
  file->size = size;
  uint64_t time = 0;
  if (ReadU64(record, "dtModf", &time)) file->time = static_cast<int64_t>(time);
  file->group = static_cast<uint8_t>(FoundFileGroup::Pellisk);
  file->deleted = 1;
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = FileSystemBlocks;
  Value* offsets = nullptr;
  Value* extents = nullptr;
  if (retrieveDict__value(record, "rgOffsets", &offsets) &&
      retrieveDict__value(record, "rgExtents", &extents) && isArray__value(offsets) &&
      isArray__value(extents)) {
    for (uint32_t i = 0;; ++i) {
      Value* offset = nullptr;
      Value* extent = nullptr;
      FileExtent run;
      if (!retrieveChildAt__value(offsets, i, &offset) || !retrieveChildAt__value(extents, i, &extent) ||
          (offset->type != ValueType::Int && offset->type != ValueType::Int64) ||
          (extent->type != ValueType::Int && extent->type != ValueType::Int64) ||
          !readInt__value(offset, &run.start, 8) || !readInt__value(extent, &run.length, 8))
        break;
      place->extents.push_back(run);
    }
  }
  if (place->extents.empty()) return nullptr;
  file->SetPlace(std::move(place));
  return file;
}

}  // namespace qx
