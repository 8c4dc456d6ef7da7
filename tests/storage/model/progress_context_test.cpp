// The engine side of the progress dialog: what a dialog worker's thread does
// with its context, and where its messages go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/progress_context.h"

namespace qx {
namespace {

class MessageLog : public ProgressSink {
 public:
  void SetPos(int percent) override { messages.push_back("pos " + std::to_string(percent)); }
  void SetText(const std::u16string& text) override {
    messages.push_back("text " + std::string(text.begin(), text.end()));
  }
  void EnableCancel() override { messages.push_back("enable"); }
  void DisableCancel() override { messages.push_back("disable"); }
  void Marquee() override { messages.push_back("marquee"); }
  void End(int dialogResult) override { messages.push_back("end " + std::to_string(dialogResult)); }
  std::vector<std::string> messages;
};

// What the worker of each case does, through the context it is given.
bool Succeeds(UPWorkerContext* context) {
  EXPECT_TRUE(context->running);
  context->SetText(u"working");
  context->SetProgress(50);
  return true;
}
bool Fails(UPWorkerContext* context) {
  context->Marquee();
  return false;
}
bool IsCancelledMidway(UPWorkerContext* context) {
  context->SetProgress(10);
  context->terminating = true;  // the user pressed Cancel
  context->SetProgress(20);     // reaches nobody
  return true;
}
bool MustNotRun(UPWorkerContext*) {
  ADD_FAILURE() << "a worker ran after cancel";
  return true;
}

TEST(UPWorker, ThreadProcedureReportsItsResultOnlyToADialogThatStillWaits) {
  struct Case {
    const char* name;
    UPWorkerFunction worker;
    bool cancelledBefore;
    int result;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"succeeds", Succeeds, false, UPWorkerSucceeded, {"text working", "pos 50", "end 1"}},
      {"fails", Fails, false, UPWorkerFailed, {"marquee", "end 2"}},
      {"cancelled midway", IsCancelledMidway, false, UPWorkerSucceeded, {"pos 10"}},
      {"cancelled before", MustNotRun, true, UPWorkerFailed, {}},
  };
  for (const Case& c : cases) {
    MessageLog dialog;
    UPWorkerContext context;
    context.dialog = &dialog;
    context.worker = c.worker;
    context.terminating = c.cancelledBefore;
    EXPECT_EQ(RunUPWorker(context), c.result) << c.name;
    EXPECT_FALSE(context.running) << c.name;
    EXPECT_EQ(dialog.messages, c.messages) << c.name;
  }
}

TEST(UPWorker, WithoutAWorkerNothingRunsAndWithoutADialogNothingIsSent) {
  UPWorkerContext context;
  EXPECT_EQ(RunUPWorker(context), 0);
  EXPECT_FALSE(context.running);

  // A dialog that is gone (cleared when its worker was stopped) gets nothing,
  // and the worker still runs to its end.
  context.worker = Succeeds;
  EXPECT_EQ(RunUPWorker(context), UPWorkerSucceeded);
}

TEST(UPWorker, CurrentContextIsTheWorkersWhileItWorks) {
  UPWorkerContext context;
  context.worker = [](UPWorkerContext* self) {
    ScopedProgressContext current(self);
    return CurrentProgressContext() == self;
  };
  EXPECT_EQ(CurrentProgressContext(), nullptr);
  EXPECT_EQ(RunUPWorker(context), UPWorkerSucceeded);
  EXPECT_EQ(CurrentProgressContext(), nullptr);
}

}  // namespace
}  // namespace qx
