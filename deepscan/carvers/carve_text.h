// CDeepRTF: text files recognised by fixed bytes at a block start (rich text,
// web pages, XML documents and the XML formats of many applications,
// calendars, mail, PostScript, source code, keys...). A kind whose format
// marks its end (XML, web pages, rich text, PostScript, DXF: text_end.h)
// ends there; every kind ends at the first zero byte after its signature
// when that comes first. Nineteen probes run in a fixed order;
// the first that matches decides. At most one text carve runs at a time
// (the Outlook message source probe excepted), so the signatures inside a
// long text start nothing of their own.
//
// A carve's kind is a set of flags on the carve; the types the user left on
// are flags on the registered carver. A carve whose final kind is not
// permitted (epb found with only sesx on, a C-family kind chosen by the
// second line) is dropped at its start.
//
// Resume: the saved form holds neither the kind nor the permission of vcf,
// tex and lyx. vcf and tex have no probe; a loaded carve with no kind can
// only be a LyX carve. The loaded registered carver takes the three
// permissions from the exclusion list the resume restores.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "deepscan/carvers/text_end.h"
#include "deepscan/deep_abstract.h"

namespace qx {

// The kinds, in the order the carver's flags are declared.
enum TextKind : uint8_t {
  kRtf,
  kHtml,
  kXml,
  kMm,
  kIcs,
  kVcf,
  kEmlx,
  kMa,
  kXmp,
  kPs,
  kEps,
  kH,
  kM,
  kCs,
  kXib,
  kOlk14MsgSource,
  kFdx,
  kInx,
  kDxf,
  kPss,
  kTex,
  kLyx,
  kFb2,
  kRsaPem,
  kRsaPub,
  kSvg,
  kLws,
  kXmcd,
  kSwift,
  kWebloc,
  kPrproj,
  kEpb,
  kPlist,
  kGpx,
  kEnex,
  kEwd,
  kSesx,
  kTextKindCount
};

class CDeepRTF : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepRTF)
  void RebuildAfterLoad() override;
  void RebuildRegisteredAfterLoad() override;

  // The extension a carve of these kinds reports ("xml" with none).
  std::u16string_view Extension() const;
  int32_t Group() const;

  std::array<bool, kTextKindCount> kinds{};    // on a carve
  std::array<bool, kTextKindCount> enabled{};  // on the registered carver
  uint8_t reserved[2] = {0, 0};

 protected:
  void ExtensionFlagsSet() override;

 private:
  // The kind of the probe that matches `bytes` and the offset its carve is fed
  // from, or false. Sets the new carve's kinds and name in `carve`.
  bool Probe(const uint8_t* bytes, int32_t length, CDeepRTF& carve, uint32_t& feedOffset,
             bool& skipsInProgress);
  bool ProbeCFamily(const uint8_t* bytes, int32_t length, CDeepRTF& carve, bool& matched);
  bool ProbeXml(const uint8_t* bytes, int32_t length, CDeepRTF& carve);
  bool ProbeMail(const uint8_t* bytes, int32_t length);
  void TakeSvgName(uint64_t block);

  // Where the file ends by its format's own mark (not saved; rebuilt).
  TextEnd end_;
};

}  // namespace qx
