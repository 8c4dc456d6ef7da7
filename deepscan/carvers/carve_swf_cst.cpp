#include "deepscan/carvers/carve_swf_cst.h"

#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepSWF, CDeepAbstract)
QX_IMPLEMENT_SERIAL(CDeepCST, CDeepAbstract)

namespace {

constexpr uint8_t kSwfNewestVersion = 15;
constexpr uint64_t kSwfLargest = 0x20000000;

}  // namespace

void CDeepSWF::DeclareFirstBytes(FirstBytes& declaration) const {
  declaration.Add(0, {'F', 'W', 'S'});
  declaration.Add(0, {'C', 'W', 'S'});
}

bool CDeepSWF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 8) return false;
  if ((bytes[0] != 'F' && bytes[0] != 'C') || bytes[1] != 'W' || bytes[2] != 'S') return false;
  if (bytes[3] > kSwfNewestVersion) return false;
  return ReportAtOnce(*this, block, uint64_t{LoadLe32(bytes + 4)}, u"swf", kGroupVideo, kSwfLargest);
}

void CDeepCST::ExtensionFlagsSet() {
  allowCst = ExtensionAllowed(u"cst");
  allowCxt = ExtensionAllowed(u"cxt");
  allowDir = ExtensionAllowed(u"dir");
  allowDxr = ExtensionAllowed(u"dxr");
}

void CDeepCST::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'X', 'F', 'I', 'R'}); }

bool CDeepCST::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 50 || std::memcmp(bytes, "XFIR", 4) != 0) return false;
  const char16_t* extension = u"dir";
  bool allowed = allowDir;
  int32_t group = kGroupVideo;
  if (bytes[48] == 0xC4 && bytes[49] == 0x17) {
    const bool cxt = bytes[28] == 0x83;
    extension = cxt ? u"cxt" : u"cst";
    allowed = cxt ? allowCxt : allowCst;
    group = kGroupDocuments;
  } else if (bytes[48] == 0xB4) {
    extension = u"dxr";
    allowed = allowDxr;
  }
  // An excluded type still counts as recognised.
  if (!allowed) return true;
  ReportBySizeField(*this, bytes, length, block, {4, 4, false, 8}, extension, group);
  return true;
}

void CDeepCST::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields(ar).Bool8(allowCst).Bool8(allowCxt).Bool8(allowDir).Bool8(allowDxr);
}

}  // namespace qx
