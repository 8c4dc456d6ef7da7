// A private folder for one test's files, removed with everything in it when
// the object goes away (also after a failed assertion).
#pragma once

#include <string>

namespace qx::test {

class TempDir {
 public:
  // Made under $TMPDIR (or /tmp); `prefix` helps tell leftovers apart.
  explicit TempDir(const std::string& prefix = "qx-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of `name` inside the folder (not created).
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Makes the sub-folder `name` (and its parents) and returns its path.
  std::string MakeSubdir(const std::string& name) const;

 private:
  std::string path_;
};

// Removes a file or a folder tree; no error when it does not exist.
void RemoveTree(const std::string& path);

}  // namespace qx::test
