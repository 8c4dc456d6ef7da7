// The live main window's steps that the tests of a saved scan's load share:
// an image attached through "Attach image", the results shown, and every
// found file recovered through the Recover button.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <string>

#include "app/main/main_frame.h"
#include "scancontrol/ui/disk_image_ui.h"
#include "tests/app/actions_test_support.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "uikit/controls/skin_edit.h"

namespace qx::test {

class SavedScanWindowTest : public MainWindowTest {
 protected:
  void Attach(const std::string& image) {
    OnAttachDiskImage(*window, [&](QWidget*) { return QString::fromStdString(image); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Drives().HasDiskImage(image); }, 20000)) << image;
  }

  bool ResultsShown() {
    return window->State().Mode() == kModeResults && window->State().CurrentResult() &&
           window->View().Results().ListedFileCount() > 0;
  }

  // Every found file recovered through the Recover button into `out`.
  void RecoverAll(const std::string& out) {
    auto* folderEdit = qobject_cast<CSkinEdit*>(Child("recoveryFolder"));
    ASSERT_NE(folderEdit, nullptr);
    folderEdit->setText(QString::fromStdString(out));
    window->SetAllChecks(1);
    BoxWatcher boxes;
    window->OnButtonClicked(Child("recover"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.captions.isEmpty(); }, 30000));
    ASSERT_EQ(boxes.captions, QStringList{"Data recovery finished"}) << boxes.texts.join(" | ").toStdString();
  }
};

}  // namespace qx::test
