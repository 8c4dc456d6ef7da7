#include "protection/vault_record.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/text/text_codec.h"
#include "storage/model/found_file_types.h"
#include "storage/text/path_helpers.h"

namespace qx {
namespace {

// `component` cleaned onto the end of `path`. Most names are ASCII: they are
// widened into a buffer that keeps its room, so a path costs one allocation.
void AppendComponent(std::u16string& path, std::string_view component) {
  thread_local std::u16string wide;
  if (std::all_of(component.begin(), component.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    wide.assign(component.begin(), component.end());
  else
    wide = Utf8ToUtf16(component);
  AppendCleanNameComponent(path, wide);
}

std::u16string RecordPath(std::string_view folder, std::string_view name) {
  std::u16string path;
  path.reserve(folder.size() + name.size() + 2);
  while (!folder.empty()) {
    const size_t slash = folder.find('/');
    const std::string_view component = folder.substr(0, slash);
    if (!component.empty()) {
      path += u'\\';
      AppendComponent(path, component);
    }
    if (slash == std::string_view::npos) break;
    folder.remove_prefix(slash + 1);
  }
  // Folder "/" gives "\a.txt" (an empty folder is the caller's: "a.txt").
  path += u'\\';
  AppendComponent(path, name);
  return path;
}

// The number of runs of a record that makes a found file; 0 for a record
// without a name, of size 0 or without runs.
size_t UsableRuns(const VaultRecordFields& record) {
  if (!record.hasFile || record.file.empty() || !record.hasSize || record.size == 0) return 0;
  return record.hasOffsets && record.hasExtents ? std::min(record.offsets.size(), record.extents.size()) : 0;
}

// An empty folder (or none) gives the name alone.
// An overwritten record's blocks hold other data now: its found file says so
// (its condition), so that it is never restored as if whole. The content
// check, when the service took one, goes with the file for the scan and the
// recovery to compare.
std::unique_ptr<CAbstractFile> MakeFoundFile(std::string_view folder, std::string_view name, uint64_t size,
                                             uint64_t time, std::vector<FileExtent> runs, bool overwritten,
                                             const std::optional<KindedContentCheck>& contentCheck) {
  auto file = std::make_unique<CAbstractFile>();
  std::u16string path;
  if (!folder.empty()) {
    path = RecordPath(folder, name);
  } else {
    path.reserve(name.size());
    AppendComponent(path, name);
  }
  file->AdoptPath(std::move(path));
  file->size = size;
  file->time = static_cast<int64_t>(time);
  file->group = static_cast<uint8_t>(FoundFileGroup::Pellisk);
  file->deleted = 1;
  if (overwritten) file->condition = ConditionOverwritten;
  if (contentCheck) {
    auto attributes = std::make_unique<AttributeMap>();
    attributes->Set(contentCheck->kind == kContentCheckKind ? ContentCheck3 : ContentCheck2,
                    CVarObj::MakeU64(contentCheck->value));
    file->SetAttributes(std::move(attributes));
  }
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = FileSystemBlocks;
  place->extents = std::move(runs);
  file->SetPlace(std::move(place));
  return file;
}

}  // namespace

std::unique_ptr<CAbstractFile> onVaultRecord(const VaultRecordFields& record) {
  const size_t runs = UsableRuns(record);
  if (runs == 0) return nullptr;
  std::vector<FileExtent> extents(runs);
  for (size_t i = 0; i < runs; ++i) extents[i] = {record.offsets[i], record.extents[i]};
  return MakeFoundFile(record.hasFolder ? record.folder : std::string_view(), record.file, record.size,
                       record.hasTime ? record.time : 0, std::move(extents), record.overwritten,
                       record.contentCheck());
}

std::unique_ptr<CAbstractFile> onVaultRecord(const Value* record) {
  if (!record) return nullptr;
  VaultRecordFields fields;
  collectVaultRecordFields(record, &fields);
  return onVaultRecord(fields);
}

bool VaultRecordBatch::add(const VaultRecordFields& record) {
  const size_t runs = UsableRuns(record);
  if (runs == 0) return false;
  const std::string_view folder = record.hasFolder ? std::string_view(record.folder) : std::string_view();
  entries_.push_back({texts_.size(), folder.size(), record.file.size(), runs_.size(), runs, record.size,
                      record.hasTime ? record.time : 0, record.overwritten, record.contentCheck()});
  texts_.append(folder);
  texts_.append(record.file);
  for (size_t i = 0; i < runs; ++i) runs_.push_back({record.offsets[i], record.extents[i]});
  return true;
}

void VaultRecordBatch::moveFilesTo(std::vector<std::unique_ptr<CAbstractFile>>& files) {
  for (const Entry& entry : entries_) {
    const std::string_view folder(texts_.data() + entry.texts, entry.folderLength);
    const std::string_view name(texts_.data() + entry.texts + entry.folderLength, entry.nameLength);
    const auto first = runs_.begin() + static_cast<std::ptrdiff_t>(entry.runs);
    files.push_back(
        MakeFoundFile(folder, name, entry.size, entry.time,
                      std::vector<FileExtent>(first, first + static_cast<std::ptrdiff_t>(entry.runCount)),
                      entry.overwritten, entry.contentCheck));
  }
  entries_.clear();
  texts_.clear();
  runs_.clear();
}

}  // namespace qx
