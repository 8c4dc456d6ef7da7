// The progress dialog on live widgets: one table of workers (at once, with a
// cancel that is disallowed and then allowed, polling, ignoring the flag, a
// long title, the marquee, a send over the bridge while the dialog is up),
// and the template's geometry. The suite also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "scancontrol/ui/qt_ui_bridge.h"
#include "scancontrol/ui/up_dialog.h"
#include "session/main_frame_state.h"
#include "tests/scancontrol/ui/modal.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// A main window's engine state with the Qt bridge, as the program has it.
struct QtFrame {
  MainFrameState frame;
  QtUiBridge bridge{frame};
  QtFrame() {
    frame.SetBridge(&bridge);
    SetTheMainFrame(&frame);
  }
  ~QtFrame() {
    SetTheMainFrame(nullptr);
    frame.SetBridge(nullptr);
  }
};

// What one worker shares with its test; the worker's parameter.
struct Shared {
  std::atomic<bool> release{false};  // the test lets the worker go on
  std::atomic<bool> entered{false};  // the worker's body has started
  std::atomic<bool> returned{false};
  std::atomic<bool> sawTerminating{false};
  std::atomic<bool> sendServed{false};
  std::atomic<int> toldAfterCancel{0};
  std::function<bool(UPWorkerContext&, Shared&)> body;
};

bool Worker(UPWorkerContext* context) {
  auto& shared = *static_cast<Shared*>(context->parameter);
  shared.entered = true;
  const bool answer = shared.body(*context, shared);
  shared.returned = true;
  return answer;
}

void WaitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(1ms);
}

struct Case {
  const char* name;
  bool cancelAllowed;
  std::u16string title;
  std::function<bool(UPWorkerContext&, Shared&)> worker;
  // Runs on the GUI thread once the dialog is up.
  std::function<void(CUPDialog&, Shared&)> user;
  int result;
  std::function<void(CUPDialog&, Shared&)> after;  // once RunModal returned
};

TEST(CUPDialog, Workers) {
  QtFrame frame;
  const Case cases[] = {
      {"true at once", false, u"Done", [](UPWorkerContext&, Shared&) { return true; }, nullptr,
       UPWorkerSucceeded, nullptr},
      {"false at once", false, u"Done", [](UPWorkerContext&, Shared&) { return false; }, nullptr,
       UPWorkerFailed, nullptr},
      {"cancel disallowed, then enabled by the worker", false, u"Saving session",
       [](UPWorkerContext& context, Shared& shared) {
         WaitFor(shared.release);
         context.EnableCancel();
         while (!context.IsTerminating()) std::this_thread::sleep_for(1ms);
         return true;
       },
       [](CUPDialog& dialog, Shared& shared) {
         EXPECT_FALSE(dialog.CancelButton()->isEnabled());
         QTest::keyClick(&dialog, Qt::Key_Escape);
         dialog.close();
         QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
         EXPECT_TRUE(dialog.isVisible());
         EXPECT_FALSE(dialog.Context().IsTerminating());
         shared.release = true;
         EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.CancelButton()->isEnabled(); }, 5000));
         QTest::keyClick(&dialog, Qt::Key_Escape);  // now it cancels
       },
       UPWorkerTerminated, nullptr},
      {"cancel while the worker polls", true, u"Please Wait..",
       [](UPWorkerContext& context, Shared& shared) {
         for (int i = 0; !context.IsTerminating(); ++i) {
           context.SetProgress(i % 50);
           context.SetText(u"working " + std::u16string(1, u'0' + i % 10));
           std::this_thread::sleep_for(1ms);
         }
         shared.sawTerminating = true;
         // Told after the cancel: never shown.
         context.SetText(u"after the cancel");
         context.SetProgress(100);
         return true;
       },
       [](CUPDialog& dialog, Shared&) {
         EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.StatusLine()->text().startsWith("working"); }, 5000));
         QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
         EXPECT_EQ(dialog.StatusLine()->text(), QStringLiteral("Termination Initiated.."));
         EXPECT_FALSE(dialog.CancelButton()->isEnabled());
       },
       UPWorkerTerminated,
       [](CUPDialog& dialog, Shared& shared) {
         EXPECT_TRUE(shared.sawTerminating);
         EXPECT_EQ(dialog.StatusLine()->text(), QStringLiteral("Termination Initiated.."));
         EXPECT_LT(dialog.Bar()->value(), 100);
       }},
      {"a worker that ignores the cancel for 3 s", true, u"Recover",
       [](UPWorkerContext&, Shared& shared) {
         WaitFor(shared.release);
         std::this_thread::sleep_for(3s);
         return true;
       },
       [](CUPDialog& dialog, Shared& shared) {
         // A cancel before the worker's thread got a processor would end
         // the dialog with the worker never run (a loaded machine).
         ASSERT_TRUE(QTest::qWaitFor([&] { return shared.entered.load(); }, 10000));
         shared.release = true;
         // The clock starts before the click that starts the dialog's own
         // wait: started after it, the gap between them came off the time
         // measured (1899 ms was seen).
         QElapsedTimer clock;
         clock.start();
         QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
         EXPECT_EQ(dialog.StatusLine()->text(), QStringLiteral("Termination Initiated.."));
         QTest::qWait(1700);
         EXPECT_EQ(dialog.StatusLine()->text(), QStringLiteral("Termination Initiated.."));
         EXPECT_TRUE(QTest::qWaitFor(
             [&] { return dialog.StatusLine()->text() == "Termination Complete ..Shutting Down !!"; }, 1000));
         EXPECT_GE(clock.elapsed(), 1900);
         EXPECT_TRUE(dialog.isVisible());  // still waiting for the worker
         EXPECT_FALSE(shared.returned);
       },
       UPWorkerTerminated,
       [](CUPDialog& dialog, Shared& shared) {
         EXPECT_TRUE(shared.returned);  // ended only once the worker had returned
         EXPECT_EQ(CUPDialog::RunningCount(), 0);
         EXPECT_FALSE(dialog.Context().running);
       }},
      {"a long title and the marquee", false, std::u16string(300, u'T'),
       [](UPWorkerContext& context, Shared& shared) {
         context.Marquee();
         WaitFor(shared.release);
         return true;
       },
       [](CUPDialog& dialog, Shared& shared) {
         EXPECT_EQ(dialog.windowTitle(), QString(255, u'T'));
         EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.Bar()->maximum() == 0; }, 5000));
         EXPECT_EQ(dialog.Bar()->minimum(), 0);
         shared.release = true;
       },
       UPWorkerSucceeded, nullptr},
      {"a send over the bridge while the dialog is up", false, u"Loading session",
       [](UPWorkerContext&, Shared& shared) {
         std::atomic<bool> ranOnGuiThread{false};
         const bool sent = TheMainFrame()->Bridge()->Send([&](MainFrameState&) {
           ranOnGuiThread = QThread::currentThread() == qApp->thread();
         });
         shared.sendServed = sent && ranOnGuiThread;
         return true;
       },
       nullptr, UPWorkerSucceeded,
       [](CUPDialog&, Shared& shared) { EXPECT_TRUE(shared.sendServed); }},
  };
  QWidget owner;
  owner.resize(800, 600);
  owner.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shared shared;
    shared.body = c.worker;
    CUPDialog dialog(&owner, Worker, &shared, c.title, c.cancelAllowed);
    bool userRan = false;
    if (c.user) {
      WhenModal<CUPDialog>([&](CUPDialog& shown) {
        EXPECT_EQ(&shown, &dialog);
        c.user(shown, shared);
        userRan = true;
      });
    }
    EXPECT_EQ(dialog.RunModal(), c.result);
    EXPECT_TRUE(shared.returned);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(CUPDialog::RunningCount(), 0);
    if (c.user) {
      EXPECT_TRUE(userRan);
    }
    if (c.after) c.after(dialog, shared);
  }
}

TEST(CUPDialog, GeometryFromTheTemplatesDialogUnits) {
  QtFrame frame;
  Shared shared;
  shared.body = [](UPWorkerContext&, Shared& s) {
    WaitFor(s.release);
    return true;
  };
  QWidget owner;
  owner.setGeometry(100, 100, 900, 700);
  owner.show();
  CUPDialog dialog(&owner, Worker, &shared, u"Quick Scan", false);
  WhenModal<CUPDialog>([&](CUPDialog& shown) {
    // 304 x 70 units at 6 x 13 pixels per 4 x 8 units.
    EXPECT_EQ(shown.size(), QSize(456, 114));
    EXPECT_EQ(shown.StatusLine()->geometry(), QRect(11, 8, 440, 28));
    EXPECT_EQ(shown.Bar()->geometry(), QRect(11, 41, 440, 23));
    EXPECT_EQ(shown.CancelButton()->geometry(), QRect(377, 81, 75, 23));
    EXPECT_EQ(shown.CancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(shown.isModal());
    EXPECT_EQ(shown.frameGeometry().center(), owner.frameGeometry().center());
    EXPECT_FALSE(shown.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(shown.windowModality(), Qt::ApplicationModal);
    shared.release = true;
  });
  EXPECT_EQ(dialog.RunModal(), UPWorkerSucceeded);
}

// Counts the texts the dialog was handed (the OnMessage hook sees every
// message after the dialog's own handling).
class CountingDialog final : public CUPDialog {
 public:
  using CUPDialog::CUPDialog;
  int texts = 0;

 protected:
  intptr_t OnMessage(int message, intptr_t, const void*, bool&) override {
    if (message == WM_PROGRESS_SET_TEXT) ++texts;
    return 0;
  }
};

// A worker that reports 200000 times is shown its latest position and text
// a few times a second, and the last of them before the dialog ends.
TEST(CUPDialog, AFloodOfReportsIsCoalesced) {
  QtFrame frame;
  Shared shared;
  shared.body = [](UPWorkerContext& context, Shared&) {
    for (int i = 1; i <= 200000; ++i) {
      context.SetProgress(i / 2000);
      context.SetText(u"step " + std::u16string(1, u'0' + i % 10));
    }
    context.SetText(u"the last step");
    std::this_thread::sleep_for(50ms);
    return true;
  };
  CountingDialog dialog(nullptr, Worker, &shared, u"Recover", false);
  EXPECT_EQ(dialog.RunModal(), UPWorkerSucceeded);
  EXPECT_EQ(dialog.StatusLine()->text(), QStringLiteral("the last step"));
  EXPECT_EQ(dialog.Bar()->value(), 100);
  EXPECT_GE(dialog.texts, 1);
  EXPECT_LT(dialog.texts, 2000);
}

// A dialog destroyed while its worker still runs (torn down from outside)
// waits for it: the worker is never left writing behind a gone dialog.
TEST(CUPDialog, StopWorkerWaitsForTheWorkerHandlingEvents) {
  QtFrame frame;
  Shared shared;
  std::atomic<bool> started{false};
  shared.body = [&started](UPWorkerContext& context, Shared&) {
    started = true;
    while (!context.IsTerminating()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    return true;
  };
  std::atomic<bool> timerRan{false};
  {
    auto dialog = std::make_unique<CUPDialog>(nullptr, Worker, &shared, u"t", true);
    // The dialog is torn down once its worker is inside its work: a worker
    // told to stop before it began is rightly never run at all.
    WhenModal<CUPDialog>([&](CUPDialog& shown) {
      WaitFor(started);
      shown.hide();  // exec ends without the worker
    });
    QTimer::singleShot(100, [&] { timerRan = true; });
    EXPECT_EQ(dialog->RunModal(), 0);
    EXPECT_TRUE(shared.returned);
  }
  EXPECT_TRUE(timerRan);  // events were handled while it waited
  EXPECT_EQ(CUPDialog::RunningCount(), 0);
}

// A worker that throws (no memory, a std::filesystem error, something that
// is no std::exception) has failed: nothing escapes its thread, the log
// says why, and the dialog stays up saying why until the user closes it.
TEST(CUPDialog, AWorkerThatThrowsFailsAndTellsTheUserWhy) {
  QtFrame frame;
  struct Thrower {
    const char* name;
    std::function<void()> raise;
    const char* why;
  } throwers[] = {
      {"no memory", [] { throw std::bad_alloc(); }, "out of memory"},
      {"a file-system error", [] { (void)std::filesystem::file_size("/nonexistent/qx-none"); }, "qx-none"},
      {"no std::exception", [] { throw 42; }, "unknown exception"},
  };
  QWidget owner;
  owner.resize(800, 600);
  owner.show();
  for (const Thrower& thrower : throwers) {
    SCOPED_TRACE(thrower.name);
    Shared shared;
    shared.body = [&](UPWorkerContext& context, Shared&) {
      context.SetText(u"copying");
      thrower.raise();
      return true;
    };
    CUPDialog dialog(&owner, Worker, &shared, u"Recover", /*cancelAllowed=*/false);
    QString told;
    WhenModal<CUPDialog>([&](CUPDialog& shown) {
      // The dialog waits for the user, who reads why and closes it.
      EXPECT_TRUE(QTest::qWaitFor([&] { return shown.CancelButton()->text() == "Close"; }, 10000));
      QTest::qWait(50);
      EXPECT_TRUE(shown.isVisible());
      EXPECT_TRUE(shown.CancelButton()->isEnabled());
      told = shown.StatusLine()->text();
      QTest::mouseClick(shown.CancelButton(), Qt::LeftButton);
    });
    testing::internal::CaptureStderr();
    const int answer = dialog.RunModal();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, UPWorkerFailed);
    EXPECT_TRUE(told.startsWith("Recover stopped with an error: ")) << told.toStdString();
    EXPECT_TRUE(told.contains(QString::fromUtf8(thrower.why))) << told.toStdString();
    EXPECT_NE(log.find(thrower.why), std::string::npos) << log;
    EXPECT_FALSE(shared.returned);
    EXPECT_FALSE(dialog.Context().running);
    EXPECT_EQ(CUPDialog::RunningCount(), 0);
  }
}

}  // namespace
}  // namespace qx::test
