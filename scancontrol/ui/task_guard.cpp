/*
 * Turns a command away from just before a progress dialog's worker thread starts until that thread
 * has been joined.
 */
#include "scancontrol/ui/task_guard.h"

#include <QString>

#include "scancontrol/ui/ui_log.h"
#include "scancontrol/ui/up_dialog.h"

namespace qx {

bool RefusedWhileTaskRuns(const char* command) {
  if (CUPDialog::RunningCount() == 0) return false;
  UiLog(QStringLiteral("%1 refused: another task is running").arg(QLatin1String(command)));
  return true;
}

}  // namespace qx
