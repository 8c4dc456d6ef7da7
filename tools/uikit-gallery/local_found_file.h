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
  // A file's last sector is usually cut short: the engine reads the bytes
  // before the image's end. A file shorter than one sector is read from a
  // private copy padded with zeros to a whole one, since no file system is
  // made over less.
  static std::unique_ptr<LocalFoundFile> Open(const QString& path);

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
