#include "deepscan/carvers/carve_riff.h"

#include <cstring>

#include "common/byte_order.h"
#include "deepscan/carver_kit.h"
#include "storage/archive/archive_fields.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepRIFF, CDeepAbstract)

namespace {

bool Is(const uint8_t* bytes, const char* text) { return std::memcmp(bytes, text, std::strlen(text)) == 0; }

const PermissionSet<CDeepRIFF> kPermissions = {
    {u"wav", &CDeepRIFF::allowWav}, {u"webp", &CDeepRIFF::allowWebp}, {u"avi", &CDeepRIFF::allowAvi},
    {u"cdr", &CDeepRIFF::allowCdr}, {u"mid", &CDeepRIFF::allowMid},   {u"idf", &CDeepRIFF::allowIdf},
    {u"ani", &CDeepRIFF::allowAni}, {u"cpr", &CDeepRIFF::allowCpr},   {u"cda", &CDeepRIFF::allowCda},
};

}  // namespace

void CDeepRIFF::ExtensionFlagsSet() { kPermissions.Set(*this); }

void CDeepRIFF::DeclareFirstBytes(FirstBytes& declaration) const { declaration.Add(0, {'R', 'I', 'F', 'F'}); }

bool CDeepRIFF::TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) {
  if (length < 16 || !Is(bytes, "RIFF")) return false;
  const uint8_t* form = bytes + 8;
  // Every flag is assigned at every test, so that no earlier block's form
  // decides this one's type.
  isWav = Is(form, "WAVE") || Is(form, "RMP3");
  isAvi = Is(form, "AVI ");
  isWebp = Is(form, "WEBP");
  isAni = Is(form, "ACON");
  isMid = Is(form, "RMID");
  isCpr = Is(form, "NUND");
  isCda = Is(form, "CDDA");
  isIdf = Is(form, "IDF ") && Is(bytes + 12, "LIST");
  isCdr = Is(form, "cdr6") || Is(form, "CDR");

  struct Form {
    bool is, allowed;
    const char16_t* extension;
    int32_t group;
  };
  const Form forms[] = {
      {isIdf, allowIdf, u"idf", kGroupAudio},       {isMid, allowMid, u"mid", kGroupAudio},
      {isAni, allowAni, u"ani", kGroupPictures},    {isCdr, allowCdr, u"cdr", kGroupPictures},
      {isWebp, allowWebp, u"webp", kGroupPictures}, {isAvi, allowAvi, u"avi", kGroupVideo},
      {isCpr, allowCpr, u"cpr", kGroupAudio},       {isCda, allowCda, u"cda", kGroupAudio},
      {isWav, allowWav, u"wav", kGroupAudio}};
  const Form* report = nullptr;
  for (const Form& candidate : forms) {
    if (candidate.is && !candidate.allowed) return false;
    if (candidate.is && report == nullptr) report = &candidate;
  }
  if (report == nullptr) return false;

  // A Cubase project's size is big-endian and leaves out four more bytes.
  const std::optional<uint64_t> riffSize =
      SizeFromField(isCpr ? SizeField{4, 4, true, 12} : SizeField{4, 4, false, 8}, bytes + 4);
  if (!riffSize) return false;
  startBlock = block;
  size = *riffSize;
  if (isAvi) FollowAvixChunks(bytes, length, block);
  return ReportAtOnce(*this, block, size, report->extension, report->group);
}

void CDeepRIFF::FollowAvixChunks(const uint8_t* bytes, int32_t length, uint64_t block) {
  // An OpenDML AVI above 1 GiB goes on in "RIFF" chunks of form "AVIX", one
  // after another right after the first RIFF (each padded to an even size).
  // They belong to the file: without them it is cut at its first gigabyte.
  // A chunk that would make the file larger than the volume's largest file
  // ends the walk with the chunks before it.
  constexpr int kMostChunks = 1 << 16;  // 64 TiB of 1 GiB chunks
  for (int chunk = 0; chunk < kMostChunks; ++chunk) {
    const uint64_t at = size + (size & 1);
    const std::vector<uint8_t> header = FileBytes(bytes, length, block, at, 12);
    if (!Is(header.data(), "RIFF") || !Is(header.data() + 8, "AVIX")) return;
    const uint64_t before = size;
    size = at + uint64_t{LoadLe32(header.data() + 4)} + 8;
    if (GrewPastLargestFile()) {
      size = before;
      return;
    }
  }
}

void CDeepRIFF::Serialize(Archive& ar) {
  CDeepAbstract::Serialize(ar);
  ArchiveFields fields(ar);
  kPermissions.Archive(fields, *this)
      .Bool8(isWav)
      .Bool8(isWebp)
      .Bool8(isAvi)
      .Bool8(isCdr)
      .Bool8(isMid)
      .Bool8(isIdf)
      .Bool8(isAni)
      .Bool8(isCpr)
      .Bool8(isCda);
}

}  // namespace qx
