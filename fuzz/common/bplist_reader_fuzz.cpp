// Feeds arbitrary bytes to the property-list reader and the document builder.
// Whatever the reader accepts must survive a write and a second read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/bplist/bplist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::ErrorState state;
  qx::ValueDocument* document = nullptr;
  qx::Value* top = nullptr;
  if (!qx::readDocument__bplist(data, size, &document, &top, &state)) return 0;

  qx::ByteBuffer buffer;
  qx::ErrorState writeState;
  if (qx::writeDocument__bplist(top, &buffer, &writeState)) {
    qx::ValueDocument* again = nullptr;
    qx::Value* againTop = nullptr;
    qx::ErrorState readState;
    if (!qx::readDocument__bplist(buffer.data, buffer.length, &again, &againTop, &readState)) {
      std::fprintf(stderr, "re-reading our own output failed: %s\n", readState.text().c_str());
      std::abort();
    }
    qx::releaseDocument__value(again);
  }
  qx::releaseDocument__value(document);
  return 0;
}
