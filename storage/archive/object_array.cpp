#include "storage/archive/object_array.h"

#include <cstdio>

#include "common/error/log_sink.h"
#include "platform/text/text_codec.h"

namespace qx::object_array_detail {

namespace {
// A class name and an empty element form take at least this many bytes
// (the wide marker and a length byte).
constexpr uint64_t kMinimumElementBytes = 4;
}  // namespace

std::unique_ptr<CAbstract> CreateElement(Archive& ar, const RuntimeClass& required) {
  const std::string name = Utf16ToUtf8(ar.ReadWideString());
  std::unique_ptr<CAbstract> object = class_registry::Create(name, required);
  if (!object) {
    writeProgramRecord__log(stderr, "cant create class %s", name.c_str());
    throw ArchiveError("cannot create class '" + name + "' here (unknown, or not a " + required.className +
                       ")");
  }
  return object;
}

void WriteClassName(Archive& ar, const CAbstract& object) {
  ar.WriteWideString(AsciiToUtf16(object.GetRuntimeClass().className));
}

bool ReadHeader(Archive& ar, uint32_t& count) {
  if (ar.ReadU8() != 0) return false;
  int32_t n = ar.ReadI32();
  if (n < 0) throw ArchiveError("negative object count");
  ar.RequireItems(static_cast<uint64_t>(n), kMinimumElementBytes, "object");
  count = static_cast<uint32_t>(n);
  return true;
}

}  // namespace qx::object_array_detail
