// Found files and folders for the column tree's tests, owned by the test
// (the model keeps only pointers to them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"

namespace qx::test {

struct FoundObjects {
  std::vector<std::unique_ptr<CAbstractFile>> files;
  std::vector<std::unique_ptr<CAbstractFolder>> folders;
  CAbstractFile* File(const std::u16string& path, uint64_t size = 0, int64_t time = 0) {
    files.push_back(std::make_unique<CAbstractFile>());
    files.back()->SetPath(path);
    files.back()->size = size;
    files.back()->time = time;
    return files.back().get();
  }
  CAbstractFolder* Folder(const std::u16string& path, uint64_t totalSize = 0, int count = 0) {
    folders.push_back(std::make_unique<CAbstractFolder>());
    folders.back()->path = path;
    folders.back()->totalSize = totalSize;
    folders.back()->fileCount = count;
    return folders.back().get();
  }
};

}  // namespace qx::test
