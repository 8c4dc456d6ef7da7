// A shown main window whose preview popup runs the program's real decoder
// process, as the preview tests on a live window need it.
#pragma once

#include <QTest>
#include <memory>

#include "app/main/main_frame.h"

namespace qx::test {

inline std::unique_ptr<CMainFrame> ShownWindowWithRealPreview() {
  MainFrameSeams seams;
  seams.deviceUdev = false;
  seams.makePreview = DefaultPreview(QX_PREVIEW_DECODER_PATH);
  auto window = std::make_unique<CMainFrame>(seams);
  window->CreateViews();
  window->CreateButtons();
  window->SetUiMode(kModeNoDrive);
  window->show();
  window->UpdateWindowRegion();
  if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
  return window;
}

}  // namespace qx::test
