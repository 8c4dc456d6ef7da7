/*
 * Builds the file and place objects that carving reports and loads group texts from the string
 * table. Each maker returns a new object that the caller owns; both place makers share one
 * starting point, so the unit is set in a single spot.
 */
#include "deepscan/carved_file.h"

#include <string>

#include "common/text/ui_strings.h"

namespace qx {

std::unique_ptr<CAbstractFilePlace> MakeEmptyPlace() {
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = FileSystemBlocks;
  return place;
}

std::unique_ptr<CAbstractFilePlace> MakeSingleExtentPlace(uint64_t start, uint64_t length) {
  auto place = MakeEmptyPlace();
  place->extents.push_back({start, length});
  return place;
}

void AppendExtent(CAbstractFilePlace& place, uint64_t start, uint64_t length) {
  place.extents.push_back({start, length});
}

std::unique_ptr<CAbstractFile> MakeFoundFile(std::u16string_view path, uint64_t size, uint64_t time,
                                             std::unique_ptr<CAbstractFilePlace> place) {
  auto file = std::make_unique<CAbstractFile>();
  // With an empty path SetPath is not called, so the new file's own default path stays.
  if (!path.empty()) file->SetPath(path);
  file->size = size;
  file->time = static_cast<int64_t>(time);
  file->SetPlace(std::move(place));
  return file;
}

std::u16string GroupText(int32_t textId) { return LoadUiString(static_cast<uint32_t>(textId)); }

}  // namespace qx
