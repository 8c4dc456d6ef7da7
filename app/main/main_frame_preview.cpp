// The preview popup the program builds into its main window: the preview
// block over the selected partition's file system, its popup owned by the
// window. The window starts the loop in the results view, stops it when it
// leaves, hides it (dropping what was asked for) before every list rebuild
// and every end of a session, and hands it the rows the user asks to see;
// each request copies what it will read and holds the disk it reads.
#include "app/main/main_frame.h"
#include "app/main/main_frame_seams.h"
#include "app/preview/found_file_reads.h"
#include "app/preview/preview_block.h"

namespace qx {
namespace {

class MainWindowPreview final : public PreviewLoop {
 public:
  MainWindowPreview(CMainFrame& window, const std::string& helperProgram) {
    MainFrameState* state = &window.State();
    preview::PreviewPopupOptions options;
    options.helperProgram = helperProgram;
    block_ = preview::InitPreviewPopup(
        &window, preview::FoundFileReadCallbacks([state] {
          return preview::FoundFileSource{state->SelectedFileSystem(), state->SelectedDisk()};
        }), options);
  }
  preview::PreviewBlock& Block() { return *block_; }

  void Start() override { block_->StartLoop(); }
  void Stop() override { block_->StopLoop(); }
  void Request(CAbstract* object) override { preview::requestPreview__pv_popup(*block_, object); }
  void ShowEmpty() override { block_->ShowWithoutPicture(); }
  bool Shown() const override { return block_->Popup() && block_->Popup()->isVisible(); }
  void Hide() override { block_->Hide(); }

 private:
  std::unique_ptr<preview::PreviewBlock> block_;
};

}  // namespace

PreviewFactory DefaultPreview(std::string helperProgram) {
  return [helperProgram](CMainFrame& window) -> std::unique_ptr<PreviewLoop> {
    return std::make_unique<MainWindowPreview>(window, helperProgram);
  };
}

}  // namespace qx
