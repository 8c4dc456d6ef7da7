// The protection screen the program builds into its main window: the
// protection library's CProtectScreen over the process's CService, with the
// main window as its host (the selected partition, the protection menu
// items). A window without the program's CService (a test's, or a program
// without the service's client) has no screen: its place stays empty and
// nothing opens it.
#include "protection/ui/protect_screen.h"

#include "app/main/main_frame.h"
#include "app/main/main_frame_seams.h"
#include "protection/ui/protect_screen_host.h"
#include "uikit/controls/do_button.h"

namespace qx {
namespace {

class MainWindowProtectScreen final : public ProtectionScreen, public ProtectScreenHost {
 public:
  MainWindowProtectScreen(CMainFrame& window, CService& service)
      : window_(window), screen_(new CProtectScreen(ScreenRect(window), &window, service, *this)) {}
  ~MainWindowProtectScreen() override { delete screen_.data(); }

  QWidget* Widget() override { return screen_.data(); }
  void Refresh() override {
    if (screen_) screen_->Refresh();
  }
  void ButtonClicked(QWidget* button) override {
    if (auto* own = qobject_cast<CDoButton*>(button); own && screen_) screen_->OnButtonClicked(own);
  }
  CPart* SelectedPartition() override { return window_.State().SelectedPartition(); }
  void UpdateProtectionMenuItems() override { window_.UpdateProtectionMenuItems(); }
  ThreadStarter ThreadStarterForRequests() const override { return window_.StartThreadWith(); }

 private:
  static QRect ScreenRect(CMainFrame& window) {
    const QRect c = window.Client();
    return QRect(QPoint(c.left(), c.top() + 65), QPoint(c.right(), c.bottom() - 4));
  }

  CMainFrame& window_;
  QPointer<CProtectScreen> screen_;
};

}  // namespace

ProtectionScreenFactory DefaultProtectionScreen() {
  return [](CMainFrame& window) -> std::unique_ptr<ProtectionScreen> {
    auto* service = dynamic_cast<CService*>(window.Service());
    if (!service) return nullptr;
    return std::make_unique<MainWindowProtectScreen>(window, *service);
  };
}

}  // namespace qx
