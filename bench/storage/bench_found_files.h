// The found files the saved-scan benchmarks are made of.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "platform/text/text_codec.h"
#include "storage/model/abstract_file.h"
#include "storage/model/attribute_map.h"

namespace qx::bench {

// A found file as a file-system walk or a carver reports it: an ordinary path,
// one or two extents, a creation time on every second file.
inline std::unique_ptr<CAbstractFile> MakeBenchFoundFile(uint64_t i) {
  auto file = std::make_unique<CAbstractFile>();
  char path[96];
  std::snprintf(path, sizeof path, "\\Found files\\DCIM\\%03" PRIu64 "CANON\\IMG_%06" PRIu64 ".JPG", i % 1000,
                i);
  file->SetPath(AsciiToUtf16(path));
  file->size = 1000000 + i;
  file->time = 1600000000 + static_cast<int64_t>(i);
  file->group = static_cast<uint8_t>(FoundFileGroup::Found);
  file->deleted = i % 2;
  auto place = std::make_unique<CAbstractFilePlace>();
  place->extents.push_back({i * 300, 250});
  if (i % 4 == 0) place->extents.push_back({i * 300 + 1000, 50});
  file->SetPlace(std::move(place));
  if (i % 2 == 0) {
    file->SetAttributes(std::make_unique<AttributeMap>());
    file->attributes->Set(CreationTime, CVarObj::MakeTime(1500000000 + i));
  }
  return file;
}

}  // namespace qx::bench
