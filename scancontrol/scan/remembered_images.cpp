/*
 * Reads the list of image paths into memory and, when a new path joins, writes the whole list
 * back. Adding goes through the reader first, so relative, empty or repeated lines in the file
 * disappear with the next write.
 */
#include "scancontrol/scan/remembered_images.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/file/file.h"

namespace qx {

namespace {

// A list this long is not ours: read no further.
constexpr size_t kMaxRemembered = 4096;

}  // namespace

std::vector<std::string> RememberedImages(const std::string& dataFolder) {
  std::vector<std::string> paths;
  if (dataFolder.empty()) return paths;
  std::ifstream list(dataFolder + "/" + kRememberedImagesFile);
  std::string line;
  // Only kept lines count toward the limit. A file that did not open fails the first read and
  // leaves the list empty.
  while (paths.size() < kMaxRemembered && std::getline(list, line))
    if (!line.empty() && line[0] == '/' && std::find(paths.begin(), paths.end(), line) == paths.end())
      paths.push_back(line);
  return paths;
}

bool RememberImage(const std::string& dataFolder, const std::string& absolutePath) {
  // A line break inside a path would read back as two entries.
  if (dataFolder.empty() || absolutePath.empty() || absolutePath[0] != '/' ||
      absolutePath.find_first_of("\n\r") != std::string::npos)
    return false;
  std::vector<std::string> paths = RememberedImages(dataFolder);
  if (std::find(paths.begin(), paths.end(), absolutePath) != paths.end()) return true;
  // The oldest entries make room once the list is full.
  if (paths.size() >= kMaxRemembered) paths.erase(paths.begin());
  paths.push_back(absolutePath);
  std::error_code error;
  // The error is not checked here: without the folder the write below fails and returns false.
  std::filesystem::create_directories(dataFolder, error);
  std::string text;
  for (const std::string& path : paths) text += path + "\n";
  return platform::WriteFileAtomically(platform::PosixFileSystem(), dataFolder + "/" + kRememberedImagesFile,
                                       text.data(), text.size())
      .ok();
}

}  // namespace qx
