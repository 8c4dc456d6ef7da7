// Opening a link target from markup. Only web and mail addresses are handed
// to the desktop: a path, "file:" or any other scheme in a text (a name from
// a disk, a message) could otherwise open or run something.
//
// GUI thread (QDesktopServices).
#pragma once

#include <QString>

namespace qx {

// Opens an http or https address with a host, or a mailto address, through
// QDesktopServices::openUrl and answers whether it was handed over; any
// other target is logged and left alone (false).
bool OpenWebOrMailAddress(const QString& target);

}  // namespace qx
