// The drive row's Protect on a main window with the program's own service
// client (no vaultd runs): the service is started through the switch, and
// the protection screen of the partition shows in the drive list's place and
// takes the buttons the window's dispatcher is handed while it shows.
#include "protection/ui/protect_screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/app/actions_test_support.h"
#include "tests/protection/fake_vault_server.h"
#include "uikit/controls/do_button.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "tests/scancontrol/ui/ui_harness.h"
#include "tests/support/fake_service_control.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

using ActionsProtect = MainWindowTest;

TEST_F(ActionsProtect, ProtectShowsTheProtectionScreenOfThePartition) {
  TempDir dir("qx-actions-protect");
  CServiceOptions options;
  options.socketPath = dir.File("no-vaultd.sock");
  options.requestTimeout = std::chrono::milliseconds(200);
  MakeWindow(std::make_unique<CService>(options));
  ASSERT_NE(window->ProtectScreen(), nullptr);
  std::string image;
  QX_REQUIRE_FIXTURE(FatDiskImage(image));
  CPart* part = AttachProtectableFat(image);
  ASSERT_NE(part, nullptr);
  int switches = 0;
  window->Actions().switchService = [&](bool on) {
    ++switches;
    return on;
  };
  BoxWatcher boxes;  // "Start it now?": OK
  // The service is asked first (off the GUI thread) whether it runs.
  window->OnDriveProtect(part);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->State().Mode() == kModeProtection; }, 5000));
  EXPECT_EQ(boxes.captions, QStringList{"Quarnex's protection service"});
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(window->State().SelectedPartition(), part);
  EXPECT_EQ(window->State().Mode(), kModeProtection);
  EXPECT_EQ(window->State().protectionScreen, 1);
  EXPECT_TRUE(window->ProtectScreen()->Widget()->isVisible());
  EXPECT_FALSE(Child("driveListFrame")->isVisible());
  // A button handed to the window's dispatcher that is none of its own goes
  // to the screen while it shows: the folders section opens and closes.
  auto* screen = qobject_cast<CProtectScreen*>(window->ProtectScreen()->Widget());
  ASSERT_NE(screen, nullptr);
  CDoButton* header = screen->Button(ProtectButton::kFoldersHeader);
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(screen->OpenedSection(), ProtectSection::kNone);
  window->OnButtonClicked(header);
  EXPECT_EQ(screen->OpenedSection(), ProtectSection::kFolders);
  window->OnButtonClicked(header);
  EXPECT_EQ(screen->OpenedSection(), ProtectSection::kNone);
  // Back leaves the screen for the start page.
  window->OnButtonClicked(Child("backCancel"));
  EXPECT_EQ(window->State().protectionScreen, 0);
  EXPECT_FALSE(window->ProtectScreen()->Widget()->isVisible());
  // Not shown, the screen is handed nothing.
  window->OnButtonClicked(header);
  EXPECT_EQ(screen->OpenedSection(), ProtectSection::kNone);
  part->mountPath.clear();
}

// The service's answer to "Reset Storage" (its records of a volume erased)
// reaches the window, which shows its protection screen's counts again: the
// window connects the service's notice to its protection screen.
TEST_F(ActionsProtect, AnErasedVolumeRefreshesTheProtectionScreenOnceAnswered) {
  struct RefreshCount : HeadlessView {
    using HeadlessView::HeadlessView;
    void RefreshProtectionScreen() override { ++refreshes; }
    int refreshes = 0;
  };
  TempDir dir("qx-actions-erase");
  const std::string socket = dir.File("vaultd.sock");
  std::atomic<int> erases{0};
  FakeVaultServer server(socket, [&](std::unique_ptr<MpsMessage>& call, const std::string& function,
                                     MpsConnection& connection) {
    if (function == "eraseOutdated") ++erases;
    AnswerOk(call, connection);
  });
  CServiceOptions options;
  options.socketPath = socket;
  auto owned = std::make_unique<CService>(options);
  CService* service = owned.get();
  MakeWindow(std::move(owned));
  MainFrameView& windowView = window->State().View();
  RefreshCount view(window->State());
  window->State().SetView(&view);
  window->State().protectionScreen = 1;
  service->eraseOutdated("vol");
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.refreshes == 1; }, 10000));
  EXPECT_EQ(erases.load(), 1);
  window->State().protectionScreen = 0;
  window->State().SetView(&windowView);
}

// The service's notice reaches a window only while the window's link to it
// lives: the window lets it go first when it closes, and an erase answered
// afterwards (the service may outlive the window) posts nothing.
TEST_F(ActionsProtect, TheServicesNoticePostsNothingOnceTheWindowsLinkWent) {
  struct RefreshCount : HeadlessView {
    using HeadlessView::HeadlessView;
    void RefreshProtectionScreen() override { ++refreshes; }
    int refreshes = 0;
  };
  TempDir dir("qx-actions-unlink");
  const std::string socket = dir.File("vaultd.sock");
  std::atomic<int> erases{0};
  FakeVaultServer server(socket, [&](std::unique_ptr<MpsMessage>& call, const std::string& function,
                                     MpsConnection& connection) {
    if (function == "eraseOutdated") ++erases;
    AnswerOk(call, connection);
  });
  CServiceOptions options;
  options.socketPath = socket;
  CService service(options);
  MainFrameState frame;
  RefreshCount view(frame);
  frame.SetView(&view);
  frame.protectionScreen = 1;
  QueuedUiBridge bridge(frame);
  frame.SetBridge(&bridge);
  std::unique_ptr<ServiceNoticeLink> link = ConnectServiceNotices(&service, bridge);
  ASSERT_NE(link, nullptr);
  service.eraseOutdated("vol");
  EXPECT_TRUE(bridge.PumpUntil([&] { return view.refreshes == 1; }, std::chrono::seconds(10)));
  link.reset();
  service.eraseOutdated("vol");
  // Answered in order on the one connection: once a later question came
  // back, the erase's answer was handled.
  EXPECT_TRUE(bridge.PumpUntil([&] { return erases.load() == 2; }, std::chrono::seconds(10)));
  (void)service.isConnected();
  EXPECT_FALSE(bridge.PumpUntil([&] { return view.refreshes > 1; }, std::chrono::milliseconds(200)));
  EXPECT_EQ(view.refreshes, 1);
  frame.SetBridge(nullptr);
  bridge.Close();
  frame.SetView(nullptr);
}

// "Enable data protection" when vaultd cannot be started (here: the init
// system does not find it) says so, why, and how to install it.
TEST_F(ActionsProtect, EnablingAServiceThatCannotStartSaysSoAndHowToInstallIt) {
  TempDir dir("qx-actions-enable");
  CServiceOptions options;
  options.socketPath = dir.File("no-vaultd.sock");
  options.requestTimeout = std::chrono::milliseconds(200);
  int starts = 0;
  options.makeControl = [&starts]() -> std::unique_ptr<platform::ServiceControl> {
    auto control = std::make_unique<FakeServiceControl>();
    control->failing["start"] = "Unit vaultd.service not found.";
    ++starts;
    return control;
  };
  MakeWindow(std::make_unique<CService>(options));
  EXPECT_EQ(window->MenuAction(window->MainMenu(), 1017)->text(), "Enable data protection");
  BoxWatcher boxes;
  window->OnCommand(1017);
  EXPECT_EQ(starts, 1);
  ASSERT_EQ(boxes.captions, QStringList{"Quarnex's protection service"});
  const QString text = QString(boxes.texts[0]).replace("<br>", " ");
  EXPECT_TRUE(text.contains("could not be found or started")) << text.toStdString();
  EXPECT_TRUE(text.contains("vaultd --install")) << text.toStdString();
  EXPECT_TRUE(text.contains("qx.log")) << text.toStdString();
  // Why, as the start met it, and what to do about it.
  EXPECT_TRUE(text.contains("Unit vaultd.service not found.")) << text.toStdString();
  EXPECT_TRUE(text.contains(::geteuid() == 0 ? "vaultd --console" : "as root")) << text.toStdString();
  EXPECT_EQ(window->MenuAction(window->MainMenu(), 1017)->text(), "Enable data protection");
}

}  // namespace
}  // namespace qx::test
