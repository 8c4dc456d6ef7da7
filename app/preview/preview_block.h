// The preview's block in the main window: the job loop on its worker, the
// helper process that decodes, and the popup that shows the result. The main
// window builds it once (InitPreviewPopup), starts the loop when it enters
// the results view, asks for previews while there, and stops the loop when it
// leaves; the block stops it once more when it goes.
//
// GUI thread only (the loop's callbacks run on its worker).
#pragma once

#include "app/preview/preview_helper.h"
#include "app/preview/preview_popup.h"
#include "app/preview/preview_worker.h"

#include <QPointer>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <string>

class QWidget;

namespace qx::preview {

struct PreviewPopupOptions {
  // The helper to start; empty: FindPreviewDecoder().
  std::string helperProgram;
  std::chrono::milliseconds decodeDelay = PreviewLoop::kDecodeDelay;
  // In place of the helper (tests); empty: the helper decodes.
  PreviewDecodeFunction decode;
};

class PreviewBlock {
 public:
  PreviewBlock(QWidget* owner, PreviewReadCallbacks callbacks, PreviewPopupOptions options);
  ~PreviewBlock();
  PreviewBlock(const PreviewBlock&) = delete;
  PreviewBlock& operator=(const PreviewBlock&) = delete;

  // Entering the results view: the loop runs and the helper starts, so the
  // first preview does not wait for it.
  void StartLoop();
  // Leaving it: the popup is hidden and the loop stopped (a decode in
  // flight is abandoned; nothing waits for it).
  void StopLoop();
  // The rows or the session the previews came from are about to go: the
  // popup is hidden and every preview asked for is dropped (a decode in
  // flight abandoned); the loop goes on running for the next request.
  void Hide();
  // Returns once the worker reads nothing it was reading when called.
  void WaitUntilIdle() { loop_->WaitUntilIdle(); }
  // Shows the popup without activating it and queues a preview of `object`.
  // False when the loop is not running (the request is dropped).
  bool Request(void* object);
  // Enter with no row to show: the picture shown and every preview asked
  // for are dropped, and the popup is shown empty without activating it.
  // False when the loop is not running.
  bool ShowWithoutPicture();

  pv_popup_t* Popup() const { return popup_; }
  PreviewLoop& Loop() { return *loop_; }
  // Null when a decode function stands in for it.
  PreviewHelper* Helper() const { return helper_.get(); }
  bool Running() const { return running_; }

 private:
  // The box the helper scales into: the available size of the popup's screen.
  QSize ScreenBox() const;

  std::unique_ptr<PreviewHelper> helper_;  // used on the worker only; outlives the loop
  // The popup's picture area, read by the worker to fit each new picture.
  std::shared_ptr<std::pair<std::mutex, QSize>> area_ = std::make_shared<std::pair<std::mutex, QSize>>();
  std::unique_ptr<PreviewLoop> loop_;
  QPointer<pv_popup_t> popup_;
  bool running_ = false;
};

// CMainFrame::InitPreviewPopup: the block with its worker started and the
// popup, owned by `owner`, created hidden. When the worker cannot start,
// previews stay undecoded and the popup empty.
std::unique_ptr<PreviewBlock> InitPreviewPopup(QWidget* owner, PreviewReadCallbacks callbacks,
                                               PreviewPopupOptions options = {});

// Queues a preview of a found file or folder and shows the popup.
bool requestPreview__pv_popup(PreviewBlock& block, void* object);

}  // namespace qx::preview
