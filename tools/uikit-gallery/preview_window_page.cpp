/*
 * Opens a local file as a found file, starts a preview loop on it and asks for its preview at
 * once. The loop reads through a bare pointer to the file system obtained from the opened file,
 * which fixes the order of teardown: loop first, file after.
 */
#include "preview_window_page.h"

#include <cstdlib>

#include "app/preview/found_file_reads.h"
#include "app/preview/preview_block.h"
#include "local_found_file.h"

namespace qx {

struct PreviewOnFile::Parts {
  std::unique_ptr<LocalFoundFile> found;
  std::unique_ptr<preview::PreviewBlock> block;
};

PreviewOnFile::PreviewOnFile() : parts_(std::make_unique<Parts>()) {}

PreviewOnFile::~PreviewOnFile() {
  // The loop stops before the file system it reads goes.
  parts_->block.reset();
  parts_->found.reset();
}

preview::pv_popup_t* PreviewOnFile::Popup() const { return parts_->block->Popup(); }

bool PreviewOnFile::Decoded() const {
  const auto current = parts_->block->Loop().Current();
  return current && current->decoded;
}

std::unique_ptr<PreviewOnFile> PreviewOnFile::Open(const QString& path) {
  std::unique_ptr<PreviewOnFile> shown(new PreviewOnFile);
  Parts& parts = *shown->parts_;
  parts.found = LocalFoundFile::Open(path);
  // The destructor then runs with both parts still null, which reset() accepts.
  if (!parts.found) return nullptr;
  CAbstractFileSystem* fileSystem = parts.found->FileSystem();
  preview::PreviewPopupOptions options;
  // The helper built beside the gallery's own tree unless another is named.
  const char* helper = std::getenv("QX_PREVIEW_DECODER");
  // A variable that is set but empty counts as unset, so the built-in path applies.
  options.helperProgram = helper && *helper ? helper : QX_GALLERY_PREVIEW_DECODER;
  parts.block = preview::InitPreviewPopup(nullptr, preview::FoundFileReadCallbacks([fileSystem] { return preview::FoundFileSource{fileSystem, {}}; }),
                                          options);
  parts.block->StartLoop();
  preview::requestPreview__pv_popup(*parts.block, static_cast<CAbstract*>(&parts.found->File()));
  return shown;
}

}  // namespace qx
