// A local file opened read-only as a raw image and described as a found file
// of one extent over all of it, as the program meets a file found on a disk:
// the gallery's hex viewer and preview popup read it through the engine.
#pragma once

#include <QString>
#include <memory>

#include "storage/model/abstract_file.h"

struct TSK_IMG_INFO;

namespace qx {

class CAbstractFileSystem;

class LocalFoundFile {
 public:
  ~LocalFoundFile();
  // Null with a message on standard error when the file cannot be opened.
  // `wholeSectors`: the bytes are read from a private copy padded with zeros
  // to whole sectors, as a disk holds them (the image's reads fail on a last
  // sector that is cut short, which a reader of the whole file meets).
  static std::unique_ptr<LocalFoundFile> Open(const QString& path, bool wholeSectors = false);

  CAbstractFile& File() { return file_; }
  // Null when the raw file system could not be made (reads then fail).
  CAbstractFileSystem* FileSystem() const { return fileSystem_.get(); }

 private:
  LocalFoundFile() = default;
  TSK_IMG_INFO* image_ = nullptr;
  std::unique_ptr<CAbstractFileSystem> fileSystem_;
  CAbstractFile file_;
};

}  // namespace qx
