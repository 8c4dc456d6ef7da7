// Names and conventions shared by every FAT scanner of the program: the
// folders that hold what cannot be placed, the path separator of results
// paths and the code page of short names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

struct Fat32NamingOptions {
  std::string orphanFolderName = "Orphan";  // files whose folder cannot be placed
  std::string lostFolderName = "Lost";      // folders whose parent is gone
  std::string separator = "\\";
  int32_t codePage = 866;
};

// The program's one instance; scanners point to it and never change it.
const Fat32NamingOptions& DefaultFat32NamingOptions();

// A name read from disk made safe as one component of a results path: path
// separators and control characters become "_", and "." or ".." (which would
// climb out of the folder) become "_" and "__". An empty name becomes "_".
// Every other name is kept as it is.
std::string SanitizeFatPathComponent(std::string_view name);

}  // namespace qx
