// libFuzzer target: the saved-scan loader (trailer, schema, every form of the
// scan result). A scan that loads must save and load again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "storage/model/saved_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::SavedScanLoad load = qx::LoadSavedScanFromBytes(std::span(data, size));
  if (!load.result) {
    if (load.error.empty()) std::abort();
    return 0;
  }
  std::vector<uint8_t> first = qx::SaveObjectToBytes(*load.result);
  qx::SavedScanLoad again = qx::LoadSavedScanFromBytes(first);
  if (!again.result || qx::SaveObjectToBytes(*again.result) != first) std::abort();
  return 0;
}
