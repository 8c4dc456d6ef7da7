#include "deepscan/carvers/carve_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "deepscan/carver_rows.h"
#include "deepscan/carvers/text_end.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/embedded_text.h"
#include "platform/text/text_codec.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepRTF, CDeepAbstract)

namespace {

// The exclusion-list key of each kind ("rsa" and "pub" govern the keys' kinds).
constexpr std::u16string_view kKindKeys[kTextKindCount] = {
    u"rtf",   u"html", u"xml",  u"mm",   u"ics",   u"vcf",    u"emlx",   u"ma",
    u"xmp",   u"ps",   u"eps",  u"h",    u"m",     u"cs",     u"xib",    u"olk14msgsource",
    u"fdx",   u"inx",  u"dxf",  u"pss",  u"tex",   u"lyx",    u"fb2",    u"rsa",
    u"pub",   u"svg",  u"lws",  u"xmcd", u"swift", u"webloc", u"prproj", u"epb",
    u"plist", u"gpx",  u"enex", u"ewd",  u"sesx"};

// The order in which a carve's kinds choose its extension.
constexpr TextKind kExtensionOrder[] = {
    kEps,    kPs,     kMa,  kSesx, kEwd, kEnex, kEpb, kGpx, kPlist,  kLws, kSwift, kXmcd, kSvg,
    kRsaPub, kRsaPem, kFb2, kLyx,  kTex, kVcf,  kCs,  kPss, kWebloc, kDxf, kInx,   kFdx,  kOlk14MsgSource,
    kPrproj, kH,      kM,   kXib,  kXmp, kEmlx, kIcs, kMm,  kRtf,    kHtml};

std::u16string_view ExtensionOf(TextKind kind) {
  if (kind == kRsaPem) return u"rsa.pem";
  if (kind == kRsaPub) return u"rsa.pub";
  return kKindKeys[kind];
}

// The saved form: five groups of kind flags then permission flags, each
// group from its schema on (the reserved pair sits in group 4).
constexpr TextKind kGroup1Kinds[] = {kRtf, kHtml,   kXml,   kMm, kIcs, kEmlx,           kMa,  kXmp, kPs,
                                     kEps, kH,      kM,     kCs, kXib, kOlk14MsgSource, kFdx, kInx, kDxf,
                                     kPss, kWebloc, kPrproj};
constexpr TextKind kGroup1Enabled[] = {
    kRtf, kCs,     kHtml,           kXml, kMm,  kIcs, kEmlx,  kMa, kXmp, kPs, kEps, kH, kM, kPss,
    kXib, kPrproj, kOlk14MsgSource, kFdx, kInx, kDxf, kWebloc};
constexpr TextKind kGroup2Kinds[] = {kFb2, kRsaPem, kRsaPub, kSvg, kLws, kXmcd, kSwift};
constexpr TextKind kGroup2Enabled[] = {kFb2, kRsaPem, kRsaPub, kSvg, kLws, kXmcd, kSwift};
constexpr TextKind kGroup3Kinds[] = {kEpb, kPlist, kGpx, kEnex};
constexpr TextKind kGroup3Enabled[] = {kEnex, kEpb, kPlist, kGpx};
constexpr TextKind kGroup5Kinds[] = {kEwd, kSesx};
constexpr TextKind kGroup5Enabled[] = {kSesx, kEwd};

template <size_t N>
void Flags(ArchiveFields& fields, std::array<bool, kTextKindCount>& flags, const TextKind (&order)[N]) {
  for (TextKind kind : order) fields.Bool8(flags[kind]);
}

constexpr std::string_view kRsaKeyBoundary = "-----BEGIN RSA PRIVATE KEY-----";  // 31 bytes
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kEnexDoctype =
    "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export";
constexpr std::string_view kSvgNamespace = "\"http://www.w3.org/2000/svg\"";
constexpr std::string_view kMathcadNamespace = "xmlns=\"http://schemas.mathsoft.com/worksheet";

// A DXF drawing whose writer put a comment first (group code 999 and its
// text line) before the "  0" / "SECTION" pair that opens the others.
bool BeginsWithDxfComment(const uint8_t* bytes, int32_t length) {
  size_t at = 0;
  if (BeginsWith(bytes, length, "999\n")) {
    at = 4;
  } else if (BeginsWith(bytes, length, "999\r\n")) {
    at = 5;
  } else {
    return false;
  }
  const size_t limit = std::min<size_t>(static_cast<size_t>(length), 512);
  while (at < limit && bytes[at] != '\n') ++at;
  ++at;
  if (at >= limit) return false;
  const int64_t rest = static_cast<int64_t>(limit - at);
  return BeginsWith(bytes + at, rest, "  0\nSECTION") || BeginsWith(bytes + at, rest, "  0\r\nSECTION");
}

// The format whose own end mark ends a carve of these kinds, or none.
TextEnd::Format EndFormatOf(const std::array<bool, kTextKindCount>& kinds) {
  if (kinds[kRtf]) return TextEnd::Format::kRtf;
  if (kinds[kHtml]) return TextEnd::Format::kHtml;
  if (kinds[kPs] || kinds[kEps]) return TextEnd::Format::kPostScript;
  if (kinds[kDxf]) return TextEnd::Format::kDxf;
  if (kinds[kRsaPem]) return TextEnd::Format::kRsaKey;
  for (TextKind kind : {kXml, kMm, kSvg, kGpx, kPlist, kWebloc, kFb2, kXib, kXmcd, kEwd, kInx, kPrproj, kFdx,
                        kEnex, kEpb, kSesx}) {
    if (kinds[kind]) return TextEnd::Format::kXml;
  }
  return TextEnd::Format::kNone;
}

// Bytes read at once when a loaded carve feeds its file so far again.
constexpr int32_t kRebuildReadBytes = 1 << 20;

// The probes' opening bytes, for the first-bytes dispatch (a superset: a
// block without one of them matches no probe).
constexpr std::string_view kOpenings[] = {"MSrc",
                                          "3%%",
                                          "-----BEGIN RSA",
                                          "ssh-rsa ",
                                          "LWSC\r\n",
                                          "#LyX ",
                                          "LyX ",
                                          "namespace ",
                                          "using ",
                                          kBom,
                                          "/*",
                                          "//",
                                          "#include ",
                                          "#import ",
                                          "Linterface ",
                                          "#define ",
                                          "BEGIN:VCALENDAR",
                                          "  0\n",
                                          "  0\r\n",
                                          "999\n",
                                          "999\r\n",
                                          "<map version=",
                                          "{\\rtf",
                                          "<x:xmpmeta ",
                                          "<?xpacket ",
                                          "%!PS-Adobe-",
                                          kDosEpsMagic,
                                          "<?xml v",
                                          "<html>",
                                          "<!DOCTYPE html",
                                          "<!-- ",
                                          "<!doctype HTML"};

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Encapsulated PostScript behind the binary header of DOS EPS files (a TIFF
// or metafile preview beside it): the header must hold and its PostScript
// section, when it starts in this block, must open as PostScript.
bool BeginsWithDosEps(const uint8_t* bytes, int32_t length) {
  if (length < static_cast<int32_t>(kDosEpsHeaderSize) || !DosEpsLength(bytes)) return false;
  const uint64_t psOffset = LoadLe32(bytes + 4);
  return psOffset + 4 > static_cast<uint64_t>(length) || std::memcmp(bytes + psOffset, "%!PS", 4) == 0;
}

}  // namespace

void CDeepRTF::DeclareFirstBytes(FirstBytes& declaration) const {
  for (std::string_view opening : kOpenings)
    declaration.Add(0, reinterpret_cast<const uint8_t*>(opening.data()), opening.size());
  for (uint8_t digit = '0'; digit <= '9'; ++digit) declaration.Add(0, {digit});
}

void CDeepRTF::ExtensionFlagsSet() {
  for (size_t kind = 0; kind < kTextKindCount; ++kind) enabled[kind] = ExtensionAllowed(kKindKeys[kind]);
}

std::u16string_view CDeepRTF::Extension() const {
  for (TextKind kind : kExtensionOrder) {
    if (kinds[kind]) return ExtensionOf(kind);
  }
  return u"xml";
}

int32_t CDeepRTF::Group() const {
  const std::u16string_view extension = Extension();
  if (extension == u"eps" || extension == u"ps" || extension == u"ma" || kinds[kInx] || kinds[kDxf] ||
      kinds[kSvg])
    return kGroupPictures;
  return kGroupDocuments;
}

bool CDeepRTF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length <= 0) return false;
  auto carve = std::make_unique<CDeepRTF>(owner, block);
  uint32_t feedOffset = 0;
  bool skipsInProgress = false;
  if (!Probe(bytes, length, *carve, feedOffset, skipsInProgress)) return false;
  if (!skipsInProgress && HasCarveOfSameType()) return false;
  // The kind that names the file must be one the user left on.
  const std::u16string_view extension = carve->Extension();
  for (size_t kind = 0; kind < kTextKindCount; ++kind) {
    if (carve->kinds[kind] && ExtensionOf(static_cast<TextKind>(kind)) == extension && !enabled[kind])
      return false;
  }
  if (carve->kinds[kSvg]) carve->TakeSvgName(block);
  // The bytes before the feed offset are the file's too (an XML carve is fed
  // from inside its declaration).
  carve->end_ = TextEnd(EndFormatOf(carve->kinds));
  carve->end_.Feed(bytes, std::min<size_t>(feedOffset, static_cast<size_t>(length)));
  CDeepAbstract* started = StartCarve(std::move(carve));
  if (started == nullptr) return false;
  started->size = feedOffset;
  if (static_cast<int64_t>(feedOffset) < length)
    started->FeedBlock(bytes + feedOffset, length - static_cast<int32_t>(feedOffset), block);
  return true;
}

bool CDeepRTF::Probe(const uint8_t* bytes, int32_t length, CDeepRTF& carve, uint32_t& k,
                     bool& skipsInProgress) {
  const auto begins = [&](std::string_view text) { return BeginsWith(bytes, length, text); };
  const auto contains = [&](std::string_view text) { return Contains(bytes, length, text); };
  const auto start = [&](TextKind kind, uint32_t feedOffset) {
    carve.kinds[kind] = true;
    k = feedOffset;
    return true;
  };

  if (enabled[kOlk14MsgSource] && begins("MSrc")) {
    const int64_t rest = length - 20;
    if (rest <= 0) return false;
    const uint8_t* after = bytes + 20;
    if (!Contains(after, rest, "From:") && !Contains(after, rest, "Received:") &&
        !Contains(after, rest, "To: "))
      return false;
    skipsInProgress = true;
    return start(kOlk14MsgSource, 20);
  }
  if (enabled[kPss] && begins("3%%")) return start(kPss, 0);
  if (enabled[kRsaPem] && begins(kRsaKeyBoundary)) return start(kRsaPem, 0);
  if (enabled[kRsaPub] && begins("ssh-rsa ")) return start(kRsaPub, 0);
  if (enabled[kLws] && begins("LWSC\r\n")) return start(kLws, 0);
  if (enabled[kLyx] && (begins("#LyX ") || begins("LyX ")) && contains("\\lyxformat ")) return start(kLyx, 0);
  if (enabled[kCs]) {
    const bool opening = begins("namespace ") || begins("using ");
    const bool afterBom = begins(kBom) && (BeginsWith(bytes + 3, length - 3, "namespace ") ||
                                           BeginsWith(bytes + 3, length - 3, "using "));
    const bool comment = begins("/*") && (contains("namespace ") || contains("using "));
    if (opening || afterBom || comment) return start(kCs, 0);
  }
  if (enabled[kH] || enabled[kM] || enabled[kSwift]) {
    bool matched = false;
    const bool started = ProbeCFamily(bytes, length, carve, matched);
    if (matched) {
      k = 0;
      return started;
    }
  }
  if (enabled[kIcs] && begins("BEGIN:VCALENDAR")) return start(kIcs, 15);
  if (enabled[kDxf] && (begins("  0\nSECTION") || begins("  0\r\nSECTION") || BeginsWithDxfComment(bytes, length)))
    return start(kDxf, 0);
  if (enabled[kMa] && begins("//Maya ASCII")) return start(kMa, 12);
  if (enabled[kMm] && begins("<map version=")) return start(kMm, 13);
  if (enabled[kRtf] && begins("{\\rtf")) return start(kRtf, 5);
  if (enabled[kXmp] && (begins("<x:xmpmeta ") || begins("<?xpacket ")) && contains("Adobe XMP Core"))
    return start(kXmp, 0);
  if ((enabled[kPs] || enabled[kEps]) && begins("%!PS-Adobe-")) {
    const bool eps = Contains(bytes, std::min<int32_t>(length, 32), "EPSF");
    return start(eps ? kEps : kPs, 11);
  }
  if (enabled[kEps] && BeginsWithDosEps(bytes, length)) return start(kEps, 0);
  if ((enabled[kEpb] || enabled[kSesx]) && begins("\xEF\xBB\xBF<?xml v")) {
    carve.kinds[kEpb] = true;
    if (contains("<!DOCTYPE sesx>")) carve.kinds[kSesx] = true;
    k = 10;
    return true;
  }
  if (begins("<?xml v")) {
    const bool anyXml = enabled[kEwd] || enabled[kGpx] || enabled[kPlist] || enabled[kWebloc] ||
                        enabled[kXml] || enabled[kXib] || enabled[kPrproj] || enabled[kFdx] ||
                        enabled[kInx] || enabled[kFb2] || enabled[kSvg] || enabled[kXmcd] || enabled[kEnex];
    if (anyXml) {
      k = 7;
      return ProbeXml(bytes, length, carve);
    }
  }
  if (enabled[kHtml] &&
      (begins("<html>") || begins("<!DOCTYPE html") || begins("<!-- ") || begins("<!doctype HTML")))
    return start(kHtml, 0);
  if (enabled[kEmlx] && ProbeMail(bytes, length)) return start(kEmlx, 8);
  return false;
}

bool CDeepRTF::ProbeCFamily(const uint8_t* bytes, int32_t length, CDeepRTF& carve, bool& matched) {
  const auto begins = [&](std::string_view text) { return BeginsWith(bytes, length, text); };
  const auto contains = [&](std::string_view text) { return Contains(bytes, length, text); };
  if (begins("//\n//  ")) {
    matched = true;
    TextKind kind;
    if (contains("#include ")) {
      kind = kH;
    } else if (contains("Linterface ")) {
      kind = kH;
    } else if (contains("#define ")) {
      kind = kH;
    } else if (contains("#import ")) {
      kind = kM;
    } else if (contains("Limplementation ")) {
      kind = kM;
    } else if (contains(".swift")) {
      kind = kSwift;
    } else {
      return false;
    }
    if (!enabled[kind]) return false;
    // The source file's own name stands on the second line of its header
    // comment; it may change the kind and names the file.
    size_t end = 0;
    while (end < static_cast<size_t>(length) && bytes[end] != 0) ++end;
    const std::u16string text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), end));
    const size_t firstBreak = text.find(u'\n');
    const size_t secondBreak =
        firstBreak == std::u16string::npos ? firstBreak : text.find(u'\n', firstBreak + 1);
    if (secondBreak != std::u16string::npos) {
      std::u16string line;
      for (size_t i = firstBreak + 1; i < secondBreak; ++i) {
        const char16_t c = text[i];
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\f' && c != u'\r') line.push_back(c);
      }
      if (line.size() > 2) {
        std::u16string lower = line;
        for (char16_t& c : lower) {
          if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        }
        bool named = true;
        if (lower.find(u".h") != std::u16string::npos) {
          kind = kH;
        } else if (lower.find(u".m") != std::u16string::npos) {
          kind = kM;
        } else if (lower.find(u".swift") != std::u16string::npos) {
          kind = kSwift;
        } else {
          named = false;
        }
        if (named) carve.SetCustomName(line);
      }
    }
    carve.kinds[kind] = true;
    return true;
  }
  if (begins("#include ") || begins("#import ") || begins("Linterface ") || begins("#define ")) {
    matched = true;
    carve.kinds[contains("Limplementation ") ? kM : kH] = true;
    return true;
  }
  return false;
}

bool CDeepRTF::ProbeXml(const uint8_t* bytes, int32_t length, CDeepRTF& carve) {
  const auto contains = [&](std::string_view text) { return Contains(bytes, length, text); };
  carve.kinds[kXml] = true;
  const auto find = [&](TextKind kind, bool found) {
    if (enabled[kind] && found) carve.kinds[kind] = true;
  };
  if (enabled[kEnex]) find(kEnex, contains(kEnexDoctype));
  if (enabled[kFb2]) find(kFb2, contains("<FictionBook xmlns=\""));
  if (enabled[kXib]) find(kXib, contains(".Cocoa.XIB\""));
  if (enabled[kSvg]) find(kSvg, contains("<svg") && contains(kSvgNamespace));
  if (enabled[kXmcd]) find(kXmcd, contains("<worksheet version=\"") && contains(kMathcadNamespace));
  if (enabled[kEwd]) find(kEwd, contains("<Spark version=\""));
  if (enabled[kInx]) find(kInx, contains("<docu "));
  if (enabled[kPrproj]) find(kPrproj, contains("<PremiereData Version"));
  if (enabled[kFdx]) find(kFdx, contains("<FinalDraft Doc"));
  // GPS tools write the root's version and creator before its namespace.
  if (enabled[kGpx]) find(kGpx, contains("<gpx xmlns=\"") || contains("<gpx version=\""));
  // A web location is a property list with a URL key: the list's texts are
  // looked for whenever either type is on, and the file is typed as the
  // more telling one the user left on.
  if ((enabled[kPlist] || enabled[kWebloc]) && contains("<!DOCTYPE plist") && contains("<dict>")) {
    const bool webloc =
        enabled[kWebloc] && contains("</dict>") && contains("</plist>") && contains("<key>URL</key>");
    if (webloc) {
      carve.kinds[kWebloc] = true;
    } else if (enabled[kPlist]) {
      carve.kinds[kPlist] = true;
    }
  }
  bool subType = false;
  for (TextKind kind : {kEnex, kFb2, kXib, kSvg, kXmcd, kEwd, kInx, kPrproj, kFdx, kGpx, kPlist, kWebloc})
    subType = subType || carve.kinds[kind];
  return subType || enabled[kXml];
}

bool CDeepRTF::ProbeMail(const uint8_t* bytes, int32_t length) {
  if (length < 12 || !IsDigit(bytes[0])) return false;
  // The byte count line of a mail message: digits, blanks from the third
  // byte on, up to a line feed, looked at over its first eleven bytes.
  size_t header = 11;
  for (size_t i = 1; i <= 10; ++i) {
    const uint8_t b = bytes[i];
    if (b == '\n') {
      if (i == 9) return false;
      header = i + 1;
      break;
    }
    if (!IsDigit(b) && !(b == ' ' && i >= 2)) return false;
  }
  const uint8_t* line = bytes + header;
  const int64_t rest = length - static_cast<int64_t>(header);
  for (std::string_view opening : {"Subject:", "From: ", "Content-Type", "X-Mail", "Delivered",
                                   "MIME-Version:", "X-Uniform", "Return-path:"}) {
    if (BeginsWith(line, rest, opening)) return true;
  }
  return false;
}

void CDeepRTF::TakeSvgName(uint64_t) {
  const std::vector<uint8_t> head = ReadBytes(0, 2048);
  const std::u16string text = LowerCaseUtf8Text(head.data(), head.size());
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find(u'\n', lineStart);
    if (lineEnd == std::u16string::npos) lineEnd = text.size();
    const std::u16string_view line = std::u16string_view(text).substr(lineStart, lineEnd - lineStart);
    if (line.find(u"sodipodi:docname=\"") != std::u16string_view::npos) {
      const size_t open = line.find(u'"');
      const size_t close = line.find(u'"', open + 1);
      if (close != std::u16string_view::npos) {
        const std::u16string_view name = line.substr(open + 1, close - open - 1);
        const size_t dot = name.rfind(u'.');
        if (dot != std::u16string_view::npos && dot >= 2) SetCustomName(name.substr(0, dot - 1));
      }
    }
    lineStart = lineEnd + 1;
  }
}

void CDeepRTF::FeedBlock(const uint8_t* bytes, int32_t length, uint64_t) {
  if (length <= 0) return;
  const std::optional<size_t> end = end_.Feed(bytes, static_cast<size_t>(length));
  if (!end) {
    size += static_cast<uint64_t>(length);
    return;  // a runaway text passes the largest file and the engine drops it
  }
  size += *end;
  ReportFile(Extension(), Group(), MakePlace());
  FinishCarve();
}

void CDeepRTF::RebuildAfterLoad() {
  bool any = false;
  for (bool kind : kinds) any = any || kind;
  if (!any) kinds[kLyx] = true;
  // The end tracker is not saved: the file's bytes so far give its state
  // again (none of them ended the file, or the carve would have ended).
  end_ = TextEnd(EndFormatOf(kinds));
  if (end_.format() == TextEnd::Format::kNone) return;
  // A damaged saved scan may claim any size: the volume's end ends the
  // replay, since no byte of the file lies past it.
  for (uint64_t at = 0; at < size;) {
    const int32_t count = static_cast<int32_t>(std::min<uint64_t>(size - at, kRebuildReadBytes));
    size_t read = 0;
    const std::vector<uint8_t> bytes = ReadBytes(at, count, &read);
    end_.Feed(bytes.data(), read);
    if (read < static_cast<size_t>(count)) break;
    at += static_cast<uint64_t>(count);
  }
}

// The saved form holds no permission for these three: they follow the
// exclusion list the resume restored (all permitted without one).
void CDeepRTF::RebuildRegisteredAfterLoad() {
  for (TextKind kind : {kVcf, kTex, kLyx}) enabled[kind] = ExtensionAllowed(kKindKeys[kind]);
}

// Coded from the saved list, not from the declaration order.
void CDeepRTF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  if (ar.IsLoading()) {
    kinds.fill(false);
    enabled.fill(false);
    reserved[0] = reserved[1] = 0;
  }
  ArchiveFields fields(ar);
  Flags(fields, kinds, kGroup1Kinds);
  Flags(fields, enabled, kGroup1Enabled);
  fields.FromSchema(5);
  Flags(fields, kinds, kGroup2Kinds);
  Flags(fields, enabled, kGroup2Enabled);
  fields.FromSchema(6);
  Flags(fields, kinds, kGroup3Kinds);
  Flags(fields, enabled, kGroup3Enabled);
  fields.FromSchema(7);
  fields.U8(reserved[0]).U8(reserved[1]);
  fields.FromSchema(8);
  Flags(fields, kinds, kGroup5Kinds);
  Flags(fields, enabled, kGroup5Enabled);
}

}  // namespace qx
