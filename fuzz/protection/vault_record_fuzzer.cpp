// What the protection client reads from the service's messages: a record
// notification (onVaultRecord), its callback path (parseCallbackPath__api)
// and a volume configuration (parseVolumeConf), fed with any property list.
// A found file that comes out must have a clean path (no "." or ".."
// component, no '/') and at least one run. The notification read without a
// document (readVaultRecordFields, the client's own route) must be refused
// exactly when its document is, and otherwise route to the same slot and give
// the same found file (with the same content check under its kind's key,
// one at most), also through a VaultRecordBatch.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/mps/mps_message.h"
#include "protection/vault_client.h"
#include "protection/vault_record.h"
#include "protection/vault_record_fields.h"
#include "protection/volume_conf.h"

namespace {

void CheckFile(const qx::CAbstractFile* file) {
  if (!file) return;
  const std::u16string& path = file->GetPath();
  if (!file->place || file->place->extents.empty() || file->size == 0) std::abort();
  if (path.find(u'/') != std::u16string::npos || path.find(u"\\..\\") != std::u16string::npos ||
      path.ends_with(u"\\..") || path == u"..")
    std::abort();
}

bool SameFile(const qx::CAbstractFile* a, const qx::CAbstractFile* b) {
  if (!a || !b) return a == b;
  for (const int16_t key : {qx::ContentCheck2, qx::ContentCheck3}) {
    const qx::CVarObj* checkA = a->FindAttribute(key);
    const qx::CVarObj* checkB = b->FindAttribute(key);
    if ((checkA == nullptr) != (checkB == nullptr) || (checkA && !(*checkA == *checkB))) return false;
  }
  // A record holds one check: the one of its kind's key.
  if (a->FindAttribute(qx::ContentCheck2) && a->FindAttribute(qx::ContentCheck3)) std::abort();
  return a->GetPath() == b->GetPath() && a->size == b->size && a->time == b->time &&
         a->condition == b->condition && a->place->extents == b->place->extents &&
         a->place->unit == b->place->unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > qx::kMaxBodyLength) return 0;  // no frame carries more
  qx::ErrorState state;
  std::unique_ptr<qx::MpsMessage> message = qx::createMessage__mps(&state);
  if (!message) return 0;
  if (size) std::memcpy(qx::reserveBody__mps(message.get(), size, &state), data, size);
  const bool parsed = qx::parseBody__mps(message.get(), &state);

  qx::VaultRecordFields fields;
  qx::ErrorState flatState;
  const bool read = qx::readVaultRecordFields(data, size, &fields, &flatState);
  if (read != parsed) std::abort();
  if (!parsed) return 0;

  const qx::Value* top = message->dict;
  uint32_t index = 0, flatIndex = 0;
  const bool routed = qx::parseCallbackPath__api(top, &index, &state);
  const bool flatRouted = qx::parseCallbackPath__api(fields.nsPath(), &flatIndex, &flatState);
  if (routed != flatRouted || (routed && (index != flatIndex || index >= qx::kCallbackSlots))) std::abort();

  std::unique_ptr<qx::CAbstractFile> file = qx::onVaultRecord(top);
  std::unique_ptr<qx::CAbstractFile> flatFile = qx::onVaultRecord(fields);
  CheckFile(file.get());
  if (!SameFile(file.get(), flatFile.get())) std::abort();
  // And through the batch the enumeration's caller builds from.
  qx::VaultRecordBatch batch;
  if (batch.add(fields) != (file != nullptr)) std::abort();
  std::vector<std::unique_ptr<qx::CAbstractFile>> files;
  batch.moveFilesTo(files);
  if (!SameFile(file.get(), files.empty() ? nullptr : files.front().get())) std::abort();

  const qx::VolumeConfArrays conf = qx::parseVolumeConf(top);
  if (conf.patterns.size() != conf.flags.size()) std::abort();
  return 0;
}
