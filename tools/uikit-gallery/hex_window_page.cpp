/*
 * Opens a local file through LocalFoundFile, shows it in a hex viewer and keeps the two together,
 * so that they are torn down in the right order.
 */
#include "hex_window_page.h"

#include <QPointer>

#include "app/windows/hex_viewer_wnd.h"
#include "local_found_file.h"

namespace qx {

struct HexViewerOnFile::Parts {
  std::unique_ptr<LocalFoundFile> found;
  // Turns null if the viewer is destroyed elsewhere; the destructor's delete then does nothing.
  QPointer<CHexViewerWnd> viewer;
};

HexViewerOnFile::HexViewerOnFile() : parts_(std::make_unique<Parts>()) {}

HexViewerOnFile::~HexViewerOnFile() {
  // The viewer (and its reader) goes before the file system it reads.
  delete parts_->viewer.data();
  parts_->found.reset();
}

CHexViewerWnd* HexViewerOnFile::Viewer() const { return parts_->viewer; }

std::unique_ptr<HexViewerOnFile> HexViewerOnFile::Open(const QString& path, QSettings& profile) {
  std::unique_ptr<HexViewerOnFile> shown(new HexViewerOnFile);
  Parts& parts = *shown->parts_;
  parts.found = LocalFoundFile::Open(path);
  // Returning here destroys the half-built object, whose members are still null.
  if (!parts.found) return nullptr;
  parts.viewer = new CHexViewerWnd(profile);
  parts.viewer->CreateChildren();
  parts.viewer->ShowFile(parts.found->File(), parts.found->FileSystem());
  return shown;
}

}  // namespace qx
