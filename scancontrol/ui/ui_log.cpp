/*
 * Formats each record on the caller's stack and writes it as UTF-8.
 */
#include "scancontrol/ui/ui_log.h"

#include <cstdio>
#include <ctime>

namespace qx {

void UiLog(const QString& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Unlike localtime, this shares no static buffer between threads.
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S - ", &local);
  std::fprintf(stderr, "\r\n%s%s", stamp, text.toUtf8().constData());
  std::fflush(stderr);
}

}  // namespace qx
