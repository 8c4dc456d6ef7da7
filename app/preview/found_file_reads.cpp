#include "app/preview/found_file_reads.h"

#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"

#include <QString>

#include <algorithm>
#include <memory>

namespace qx::preview {
namespace {

CAbstractFile* FileOf(void* object) { return dynamic_cast<CAbstractFile*>(static_cast<CAbstract*>(object)); }
CAbstractFolder* FolderOf(void* object) { return dynamic_cast<CAbstractFolder*>(static_cast<CAbstract*>(object)); }

}  // namespace

PreviewReadCallbacks FoundFileReadCallbacks(std::function<FoundFileSource()> source) {
  PreviewReadCallbacks read;
  read.openReader = [source](void* object) -> PreviewReader {
    CAbstractFile* found = object ? FileOf(object) : nullptr;
    if (!found) return {};
    // The file as it is now: the results may change or free it later.
    auto file = std::make_shared<const CAbstractFile>(*found);
    // The disk is held for as long as the reader lives (its last copy goes
    // on the worker, once the piece it reads has come in).
    auto from = std::make_shared<const FoundFileSource>(source ? source() : FoundFileSource());
    return [file, from](std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                          ErrorState* state) {
      *bytesRead = 0;
      if (const CAbstractFileSystem* system = from->fileSystem) {
        const std::int32_t got = system->ReadFileData(*file, offset, buffer, length);
        if (got != -1) {
          *bytesRead = static_cast<std::uint32_t>(std::max(got, 0));
          return true;
        }
      }
      setCode__cause(state, 25);
      return false;
    };
  };
  read.getSize = [](void* object) -> std::uint64_t {
    CAbstractFile* file = object ? FileOf(object) : nullptr;
    return file ? file->size : 0;
  };
  read.getName = [](void* object) -> std::string {
    if (!object) return {};
    if (CAbstractFile* file = FileOf(object)) return QString::fromStdU16String(file->GetPath()).toStdString();
    if (CAbstractFolder* folder = FolderOf(object)) return QString::fromStdU16String(folder->path).toStdString();
    return {};
  };
  read.isFolder = [](void* object) { return object && FolderOf(object) != nullptr; };
  return read;
}

}  // namespace qx::preview
