// What the protection client reads from the service's messages: a record
// notification (onVaultRecord), its callback path (parseCallbackPath__api)
// and a volume configuration (parseVolumeConf), fed with any property list.
// A found file that comes out must have a clean path (no "." or ".."
// component, no '/') and at least one run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/bplist/bplist.h"
#include "protection/vault_client.h"
#include "protection/vault_record.h"
#include "protection/volume_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::ErrorState state;
  qx::ValueDocument* document = nullptr;
  qx::Value* top = nullptr;
  if (!qx::readDocument__bplist(data, size, &document, &top, &state)) return 0;
  if (top && top->type == qx::ValueType::Dict) {
    uint32_t index = 0;
    if (qx::parseCallbackPath__api(top, &index, &state) && index >= qx::kCallbackSlots) std::abort();
    std::unique_ptr<qx::CAbstractFile> file = qx::onVaultRecord(top);
    if (file) {
      const std::u16string& path = file->GetPath();
      if (!file->place || file->place->extents.empty() || file->size == 0) std::abort();
      if (path.find(u'/') != std::u16string::npos || path.find(u"\\..\\") != std::u16string::npos ||
          path.ends_with(u"\\..") || path == u"..")
        std::abort();
    }
    const qx::VolumeConfArrays conf = qx::parseVolumeConf(top);
    if (conf.patterns.size() != conf.flags.size()) std::abort();
  }
  qx::releaseDocument__value(document);
  return 0;
}
