// The Sleuth Kit's text for its last error, or plain words when it set none.
// Its walks and openers can fail on a damaged volume without a reason, and
// its getter then returns a null pointer, which must reach neither a "%s" nor
// a std::string.
#pragma once

#include <tsk/libtsk.h>

namespace qx {

inline const char* TskErrorText() {
  const char* text = tsk_error_get();
  return text != nullptr ? text : "no reason given";
}

}  // namespace qx
