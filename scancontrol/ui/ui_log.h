// The program's log record from the windows: "\r\n", the local time as
// "%m/%d/%y %H:%M:%S - ", then the text, on standard error (which the
// application sends to "qx.log"), flushed at once.
//
// Thread-safe: one fprintf per record.
#pragma once

#include <QString>

namespace qx {

void UiLog(const QString& text);

}  // namespace qx
