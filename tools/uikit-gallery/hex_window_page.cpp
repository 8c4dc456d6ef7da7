#include "hex_window_page.h"

#include <tsk/libtsk.h>

#include <QPointer>
#include <cstdio>

#include "app/windows/hex_viewer_wnd.h"
#include "platform/file/file.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "storage/model/abstract_file.h"

namespace qx {

struct HexViewerOnFile::Parts {
  TSK_IMG_INFO* image = nullptr;
  std::unique_ptr<CAbstractFileSystem> fileSystem;
  CAbstractFile file;
  QPointer<CHexViewerWnd> viewer;
};

HexViewerOnFile::HexViewerOnFile() : parts_(std::make_unique<Parts>()) {}

HexViewerOnFile::~HexViewerOnFile() {
  // The viewer (and its reader) goes before the file system it reads.
  delete parts_->viewer.data();
  parts_->fileSystem.reset();
  if (parts_->image != nullptr) tsk_img_close(parts_->image);
}

CHexViewerWnd* HexViewerOnFile::Viewer() const { return parts_->viewer; }

std::unique_ptr<HexViewerOnFile> HexViewerOnFile::Open(const QString& path, QSettings& profile) {
  std::unique_ptr<HexViewerOnFile> shown(new HexViewerOnFile);
  Parts& parts = *shown->parts_;
  const std::string local = path.toStdString();
  std::unique_ptr<platform::File> file;
  if (!platform::PosixFileSystem().OpenReadOnly(local, &file).ok()) {
    std::fprintf(stderr, "uikit-gallery: cannot open %s\n", local.c_str());
    return nullptr;
  }
  const int64_t size = DeviceImageSize(*file);
  parts.image = OpenDeviceImage(file, 512);
  if (parts.image == nullptr || size < 0) {
    std::fprintf(stderr, "uikit-gallery: cannot read %s as an image\n", local.c_str());
    return nullptr;
  }
  if (TSK_FS_INFO* raw = OpenRawFileSystemOverSectors(parts.image, 0, 0))
    parts.fileSystem = std::make_unique<CAbstractFileSystem>(raw);

  // One extent of whole sectors over the file; its size cuts the last one.
  const QString name = path.section(QLatin1Char('/'), -1);
  parts.file.SetPath(u"\\" + name.toStdU16String());
  parts.file.size = static_cast<uint64_t>(size);
  auto place = std::make_unique<CAbstractFilePlace>();
  place->unit = DeviceSectors;
  place->extents = {{0, (static_cast<uint64_t>(size) + 511) / 512}};
  parts.file.SetPlace(std::move(place));

  parts.viewer = new CHexViewerWnd(profile);
  parts.viewer->CreateChildren();
  parts.viewer->ShowFile(parts.file, parts.fileSystem.get());
  return shown;
}

}  // namespace qx
