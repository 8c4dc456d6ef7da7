// The main window's state for its actions (main_frame_actions.cpp and
// main_frame_results.cpp): the scan workers' environment, the open menus,
// the secondary windows it opened and the answers of the protection service
// it waits for. Private to the window's sources.
#pragma once

#include <QPointer>
#include <QTimer>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/main/main_frame.h"
#include "app/main/main_frame_actions.h"
#include "app/windows/preferences_wnd.h"
#include "scancontrol/scan/keep_awake.h"
#include "scancontrol/scan/protected_data_thread.h"
#include "scancontrol/scan/scan_environment.h"

namespace qx {

struct CMainFrame::ActionState {
  ActionState(CMainFrame& window, ServiceClient* service);

  ActionSeams seams;
  std::unique_ptr<SleepInhibitor> inhibitor;
  KeepAwake keepAwake;
  std::unique_ptr<ServiceProtectedData> protectedData;
  ScanEnvironment env;

  // Partitions whose methods or extras menu is open: a second request for
  // the same menu meanwhile is ignored.
  std::set<const CPart*> methodsMenuOpen;
  std::set<const CPart*> extrasMenuOpen;

  // The preferences window (the window's own slot knows it as a widget).
  QPointer<CPreferencesWnd> preferences;

  bool closing = false;
  int methodsMenus = 0;  // menus shown, for the tests

  // The service's last answers about protected data, by volume.
  std::map<std::string, bool> protectedDataKnown;
};

}  // namespace qx
