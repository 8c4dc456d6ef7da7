// The gallery's preview popup: a local file read as a found file through the
// raw file system, previewed as the main window would (the loop, the helper
// beside the program or installed, the popup shown without activation).
#pragma once

#include <QString>
#include <memory>

namespace qx {

namespace preview {
class PreviewBlock;
class pv_popup_t;
}  // namespace preview

class PreviewOnFile {
 public:
  ~PreviewOnFile();
  // Null with a message on standard error when the file cannot be opened.
  // QX_PREVIEW_DECODER in the environment names another helper.
  static std::unique_ptr<PreviewOnFile> Open(const QString& path);
  preview::pv_popup_t* Popup() const;
  // True once the file's job was decoded and published.
  bool Decoded() const;

 private:
  PreviewOnFile();
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qx
