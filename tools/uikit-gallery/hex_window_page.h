// The gallery's hex viewer: a local file opened read-only as a raw image and
// shown as a found file of one extent over all of it, as the viewer shows a
// file found on a disk.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace qx {

class CHexViewerWnd;

class HexViewerOnFile {
 public:
  ~HexViewerOnFile();
  // Null with a message on standard error when the file cannot be opened.
  static std::unique_ptr<HexViewerOnFile> Open(const QString& path, QSettings& profile);
  CHexViewerWnd* Viewer() const;

 private:
  HexViewerOnFile();
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qx
