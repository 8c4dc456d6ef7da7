// A fresh directory below $TMPDIR for one test, removed with its contents.
#pragma once

#include <filesystem>
#include <string>

#include <stdlib.h>

namespace qx::platform::testing {

class TempDir {
 public:
  // `prefix` names the folder, to tell a suite's leftovers apart.
  explicit TempDir(const std::string& prefix = "qx-platform") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace qx::platform::testing
