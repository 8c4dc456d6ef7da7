// libFuzzer target: the archive reader of CAbstractFile (attributes in both
// schema forms, the place, the strings, the time forms) and the byte-array
// object references. Whatever loads must store and load again to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "storage/archive/archive.h"
#include "storage/model/abstract_file.h"

namespace {

std::vector<uint8_t> Store(qx::CAbstractFile& file) {
  qx::MemorySink sink;
  qx::Archive ar = qx::Archive::ForStoring(sink);
  file.Serialize(ar);
  ar.Flush();
  return sink.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t schema = data[0] & 0x0F;  // 0..15: old forms, current, and refused-by-the-loader values
  std::span<const uint8_t> body(data + 1, size - 1);

  qx::MemorySource source(body);
  qx::Archive ar = qx::Archive::ForLoading(source);
  ar.SetObjectSchema(schema);
  qx::CAbstractFile file;
  try {
    file.Serialize(ar);
    // The remaining bytes exercise the object-reference reader.
    while (ar.BytesLeft() > 0) ar.ReadByteArrayRef();
  } catch (const qx::ArchiveError&) {
  }
  // A file that loaded (even partly) stores; its stored form is a fixed point.
  std::vector<uint8_t> first = Store(file);
  qx::MemorySource again(first);
  qx::Archive reader = qx::Archive::ForLoading(again);
  qx::CAbstractFile reloaded;
  reloaded.Serialize(reader);  // must not throw: our own output
  if (reader.BytesLeft() != 0 || Store(reloaded) != first) std::abort();
  return 0;
}
