#include "app/preview/preview_block.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>

namespace qx::preview {

PreviewBlock::PreviewBlock(QWidget* owner, PreviewReadCallbacks callbacks, PreviewPopupOptions options) {
  PreviewDecodeFunction decode = std::move(options.decode);
  if (!decode) {
    helper_ = std::make_unique<PreviewHelper>(options.helperProgram.empty() ? FindPreviewDecoder()
                                                                            : options.helperProgram);
    PreviewHelper* helper = helper_.get();
    decode = [helper](PreviewSource& source, const std::string& extension, QSize box, const std::atomic<bool>* stop) {
      return helper->Decode(source, extension, box, stop);
    };
  }
  // The popup is made first: the repaint callback needs it, and it lives
  // until the loop has stopped (the destructor's order).
  popup_ = new pv_popup_t(owner, [this] { return loop_ ? loop_->Current() : nullptr; });
  pv_popup_t* popup = popup_;
  // Only a queued repaint: the worker never touches the window itself.
  auto repaint = [popup] { QMetaObject::invokeMethod(popup, "update", Qt::QueuedConnection); };
  loop_ = std::make_unique<PreviewLoop>(std::move(callbacks), std::move(decode), std::move(repaint), ScreenBox());
  loop_->SetDecodeDelay(options.decodeDelay);
  // Each picture is scaled for the popup on the worker, so that showing it
  // costs the GUI thread a copy, not a smooth scaling of a screen-sized
  // picture.
  const auto setArea = [area = area_](QSize size) {
    std::lock_guard lock(area->first);
    area->second = size;
  };
  setArea(popup->PictureArea());
  QObject::connect(popup, &pv_popup_t::pictureAreaChanged, popup, setArea);
  loop_->SetFit([area = area_](const QImage& picture) -> QImage {
    QSize size;
    {
      std::lock_guard lock(area->first);
      size = area->second;
    }
    const QRect target = PreviewPictureRect(picture.size(), QRect(QPoint(), size));
    if (target.isEmpty() || target.size() == picture.size()) return {};
    return picture.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  });
}

PreviewBlock::~PreviewBlock() {
  StopLoop();
  // The worker goes before the popup it repaints and the helper it uses.
  loop_.reset();
  delete popup_.data();
  helper_.reset();
}

QSize PreviewBlock::ScreenBox() const {
  QScreen* screen = popup_ ? popup_->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QSize box = screen ? screen->availableGeometry().size() : QSize();
  return box.isValid() && !box.isEmpty() ? box : QSize(1920, 1080);
}

void PreviewBlock::StartLoop() {
  if (running_) return;
  loop_->SetBox(ScreenBox());
  running_ = loop_->StartLoop();
  if (running_ && helper_) {
    PreviewHelper* helper = helper_.get();
    loop_->RunOnWorker([helper] { helper->Start(); });
  }
}

void PreviewBlock::StopLoop() {
  if (popup_) popup_->hide();
  if (!running_) return;
  running_ = false;
  loop_->StopLoop();
}

void PreviewBlock::Hide() {
  if (popup_) popup_->hide();
  if (!running_) return;
  loop_->StopLoop();
  running_ = loop_->StartLoop();
}

bool PreviewBlock::Request(void* object) {
  if (!running_ || object == nullptr) return false;
  if (!loop_->requestPreview__pv_popup(object)) return false;
  if (popup_) popup_->ShowWithoutActivating();
  return true;
}

bool PreviewBlock::ShowWithoutPicture() {
  if (!running_) return false;
  // A new run: a request still queued from an earlier row never brings its
  // picture back after this.
  loop_->StopLoop();
  running_ = loop_->StartLoop();
  if (popup_) {
    popup_->ShowWithoutActivating();
    popup_->update();
  }
  return running_;
}

std::unique_ptr<PreviewBlock> InitPreviewPopup(QWidget* owner, PreviewReadCallbacks callbacks,
                                               PreviewPopupOptions options) {
  auto block = std::make_unique<PreviewBlock>(owner, std::move(callbacks), std::move(options));
  block->Loop().StartWorker();
  return block;
}

bool requestPreview__pv_popup(PreviewBlock& block, void* object) { return block.Request(object); }

}  // namespace qx::preview
