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

PreviewReadCallbacks FoundFileReadCallbacks(std::function<CAbstractFileSystem*()> fileSystem) {
  PreviewReadCallbacks read;
  read.openReader = [fileSystem](void* object) -> PreviewReader {
    CAbstractFile* found = object ? FileOf(object) : nullptr;
    if (!found) return {};
    // The file as it is now: the results may change or free it later.
    auto file = std::make_shared<const CAbstractFile>(*found);
    const CAbstractFileSystem* system = fileSystem ? fileSystem() : nullptr;
    return [file, system](std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                          ErrorState* state) {
      *bytesRead = 0;
      if (system) {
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
