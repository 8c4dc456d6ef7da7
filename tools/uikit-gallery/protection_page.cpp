/*
 * Opens a mounted volume, checks that the protection service is connected, then ties a protection
 * screen to the scan's frame. A 50 ms timer pumps the frame's bridge on the GUI thread, and a
 * refresh asked of the view is passed on to the screen. The frame points at the view and the view
 * at the screen, neither owning the other, so building and teardown follow a fixed order.
 */
#include "protection_page.h"

#pragma push_macro("slots")
#undef slots
#include "protection/service.h"
#include "scancontrol/scan/headless_scan.h"
#include "storage/disks/part.h"
#pragma pop_macro("slots")

#include <QTimer>

#include "protection/ui/protect_screen.h"

namespace qx {
namespace {

// The window's part of the frame: "Reset Storage"'s answer refreshes the
// screen.
class ScreenView : public HeadlessView {
 public:
  using HeadlessView::HeadlessView;
  // Null until the screen is built and again during teardown; a refresh is then dropped.
  CProtectScreen* screen = nullptr;
  void RefreshProtectionScreen() override {
    if (screen) screen->Refresh();
  }
};

}  // namespace

struct ProtectionPage::Parts {
  // Members are destroyed from the bottom up, so the timer and the screen go before the scan and
  // the service they use.
  CService service;
  HeadlessScan scan{&service};
  ScreenView view{scan.Frame()};
  PlainProtectScreenHost host;
  std::unique_ptr<CProtectScreen> screen;
  QTimer pump;
};

ProtectionPage::ProtectionPage() : parts_(std::make_unique<Parts>()) {}

ProtectionPage::~ProtectionPage() {
  // Cuts the path of late answers from its start: no more pumping, then no screen to refresh, and
  // last the frame forgets the view, which is destroyed before it.
  parts_->pump.stop();
  parts_->view.screen = nullptr;
  parts_->screen.reset();
  parts_->scan.Frame().SetView(nullptr);
}

CProtectScreen* ProtectionPage::Screen() const { return parts_->screen.get(); }

std::unique_ptr<ProtectionPage> ProtectionPage::Open(const QString& mountPoint, const QString& section,
                                                     std::string* error) {
  std::unique_ptr<ProtectionPage> page(new ProtectionPage);
  Parts& parts = *page->parts_;
  const std::string opened = parts.scan.OpenMounted(mountPoint.toStdString());
  if (!opened.empty()) {
    *error = opened;
    return nullptr;
  }
  // As the protect command: the service must run (and its global switch
  // is turned on when it is off).
  if (!parts.service.isConnected()) {
    *error = "the protection service does not answer (QUARNEX_VAULTD_SOCKET names its socket)";
    return nullptr;
  }
  CPart* part = parts.scan.Partition();
  part->GetFreeSpace();
  parts.host.partition = part;
  MainFrameState& frame = parts.scan.Frame();
  frame.SetView(&parts.view);
  frame.protectionScreen = 1;
  parts.screen = std::make_unique<CProtectScreen>(QRect(0, 0, 980, 600), nullptr, parts.service, parts.host);
  parts.screen->setWindowTitle(QStringLiteral("uikit gallery: protection of ") + mountPoint);
  parts.view.screen = parts.screen.get();
  QObject::connect(&parts.pump, &QTimer::timeout, [&frame] { frame.Bridge()->Pump(); });
  parts.pump.start(50);
  parts.screen->Refresh();
  // Other section names leave the screen as it opened.
  if (section == QLatin1String("folders")) parts.screen->OpenSection(ProtectSection::kFolders);
  if (section == QLatin1String("masks")) parts.screen->OpenSection(ProtectSection::kMasks);
  return page;
}

}  // namespace qx
