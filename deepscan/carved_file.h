// The pieces of the found-file model the deep scan makes: found files and
// places of carved files, the texts of the five result groups, and the run-time
// class name by which the scanner finds a carver's registered instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/archive/archive.h"
#include "storage/archive/serializable.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_file_place.h"
#include "storage/text/path_helpers.h"

namespace qx {

// A place in file-system blocks (unit 1) with no extents.
std::unique_ptr<CAbstractFilePlace> MakeEmptyPlace();
// A place in file-system blocks with the one extent {start, length}.
std::unique_ptr<CAbstractFilePlace> MakeSingleExtentPlace(uint64_t start, uint64_t length);
void AppendExtent(CAbstractFilePlace& place, uint64_t start, uint64_t length);
// A found file with the path (cleaned by SetPath), size, time and place; every
// other field as in a new found file (result group 0, not deleted).
std::unique_ptr<CAbstractFile> MakeFoundFile(std::u16string_view path, uint64_t size, uint64_t time,
                                             std::unique_ptr<CAbstractFilePlace> place);

// The text of a result group's text id from the string table, the first
// folder of a carved file's path ("Pictures", "Video", "Audio", "Documents",
// "Archives").
std::u16string GroupText(int32_t textId);

inline std::u16string ClassNameOf(const CAbstract& object) {
  const char* name = object.GetRuntimeClass().className;
  return std::u16string(name, name + std::char_traits<char>::length(name));
}

}  // namespace qx
