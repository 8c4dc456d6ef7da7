// CDeepZIP: ZIP archives and the document formats built on them (office
// documents, ODF, EPUB, Java and Android packages and some twenty more).
//
// A carve starts at a block that begins with a local file header ("PK\3\4",
// or the spanning marker "PK00" before one) and walks the archive record by
// record through an 85-byte record header gathered across blocks: local
// headers with their data, central-directory headers, end records. It ends at
// the end-of-central-directory record (its comment included) or at the first
// bytes that are not a known record. Member names set marks on the way; at
// the end 30 rules choose the extension, and the archive is reported under it
// unless that extension is excluded.
//
// A local header at a block start while a ZIP carve is in progress is taken
// as that archive's member only where its walk met a record at that byte (or
// began a descriptor search in that block). Elsewhere, inside a member's
// data, it starts a carve of its own: an archive whose enclosing carve's
// member reaches past its end and is followed by a record of that archive
// was stored in it and is not reported (it comes back inside the enclosing
// one); any other, such as an archive written where the rest of a
// fragmented archive should be, is reported whole. Only one such carve runs
// beside an enclosing one: with two carves walking, a header neither owns
// starts nothing (as every unowned header did before), so crafted headers
// at every block start cannot each run a carve over all later blocks. The
// enclosing carve goes on as it would have. A walk that runs from one archive's fragment straight
// into another archive's first local header (the fragment ends at a record
// boundary) meets that archive's end record, whose directory offset counts
// from a later block start of the carve: the first archive is reported up to
// there, and the second is carved again from its first byte as its own file.
//
// Decisions and limits:
// - "layout" (a member "documentProperties.xml") and "notebook" (a member
//   "imsmanifest.xml") are permitted by the "zip" key: such archives are
//   reported unless "zip" is excluded.
// - Record lengths are 64-bit and checked: a length that overflows, or that
//   would take the archive past the volume's largest file, ends the archive
//   at that record as an unrecognised signature does. A carve whose next
//   record would lie past the end of the volume is dropped (it could never
//   end, and would take every later local header at a block start as its
//   own).
// - A member with flag bit 3 and a compressed size of 0 in its header (a
//   streamed member, whatever its method) is followed by searching for its
//   data descriptor ("PK\7\8") from its first data byte on, also inside the
//   85 gathered bytes. A descriptor without its signature is not found: the
//   archive then ends at the next local header at a block start.
// - A compressed size of 0xFFFFFFFF is taken from the zip64 extra field
//   (0x0001); a header without one ends the archive there.
// - An archive whose end record (or an unknown signature) is already among
//   the gathered bytes is decided at once, so an archive at the very end of
//   the volume is still reported.
// - An APK of 4 GiB or more is dropped.
//
// Resume: the saved form holds the walk's whole state, except how many data
// bytes of a streamed member were searched before the save; a loaded carve
// in a descriptor search looks 3 bytes back (into those bytes) for a
// signature split by the save.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "deepscan/carver_kit.h"
#include "deepscan/carvers/element_walk.h"
#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepZIP : public CDeepAbstract {
  QX_DECLARE_SERIAL(CDeepZIP)

 public:
  // The per-extension flags, in their field order.
  enum Type {
    kXlsx,
    kDocx,
    kZip,
    kPages,
    kOdt,
    kSxc,
    kSxd,
    kSxi,
    kSxw,
    kOdg,
    kOds,
    kOdp,
    kKey,
    kPptx,
    kNumbers,
    kJar,
    kIpa,
    kMmap,
    kEnl,
    kApk,
    kCeltx,
    kMindnode,
    kCdr,
    kEpub,
    kIdml,
    kLayout,
    kNotebook,
    kIba,
    kRp,
    kSh3d,
    kTypeCount
  };
  static constexpr size_t kRecordHeaderBytes = 85;

  using CDeepAbstract::CDeepAbstract;

  void Serialize(Archive& archive) override;
  void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  void DeclareFirstBytes(FirstBytes& declaration) const override;

  // Ends the archive at the bytes walked so far: a streamed member whose
  // data descriptor was never found is lost, and the archive is reported (if
  // its type is permitted) as far as it reached. For the carve that meets a
  // local header at a block start while this one is still searching.
  void EndLostMember();

  // The extension of each type, and the exclusion key that permits it.
  static std::u16string_view Extension(Type type);
  static std::u16string_view Key(Type type);

  int64_t skip = 0;  // >= 0: bytes before the next record; < 0: header bytes held
  uint8_t recordHeader[kRecordHeaderBytes] = {};
  std::array<bool, kTypeCount> flags{};

  bool markCdrRiff = false, markXl = false, markWord = false, markPages = false, markOdt = false,
       markSxc = false, markSxd = false, markSxi = false, markSxw = false, markOdg = false, markOds = false,
       markOdp = false, markKey = false, markPpt = false, markJarManifest = false, markPayload = false,
       markMindManager = false, markEpub = false, markIdml = false, markContentsXml = false,
       markEnlRefs = false, markAndroid = false, markNumbers = false, markProjectRdf = false,
       markContentTypes = false, markThumbnail = false, markITunesArtwork = false, markLocalRdf = false,
       markPreviewJpg = false;
  bool inDescriptorSearch = false;
  bool markImsManifest = false, markDocumentProperties = false;
  bool markSh3d = false, markIba = false, markRp = false, markIndexXml = false, markPreviewPdf = false,
       markBuildHistory = false, markHome = false, markContentDigests = false;
  uint64_t descriptorBlock = 0;

 protected:
  void ExtensionFlagsSet() override;

 private:
  void WalkRecords(const uint8_t* p, int64_t n, uint64_t block);
  void SearchDescriptor(const uint8_t* p, int64_t n, uint64_t block);
  // What the walk does with the record whose complete header it holds
  // (`size` is the record's offset): end the archive at it or after it, drop
  // the carve, step over it, or leave the walk for a streamed member's data.
  ElementStep MeasureRecord();
  ElementStep MeasureLocalHeader();
  // The step over a record of `length` bytes.
  ElementStep RecordStep(uint64_t length) const;
  // Ends the archive when the header bytes held so far already decide it.
  bool DecidedByHeldBytes();
  std::optional<uint64_t> CompressedSize(uint64_t recordOffset, uint16_t nameLength,
                                         uint16_t extraLength) const;
  // Whether a record of `length` bytes fits after the size: false when the
  // sum overflows or passes the volume's largest file. Grow adds it then.
  bool Fits(uint64_t length) const;
  bool Grow(uint64_t length);
  // Whether a file of `fileSize` bytes from the carve's start would run past
  // the end of the volume.
  bool PastVolumeEnd(uint64_t fileSize) const;
  void MarkMemberName(uint16_t nameLength);
  // The first member's marks, from the block TestBlock sees; false when its
  // type is excluded.
  bool MarkFirstMember(const uint8_t* name, size_t available);
  void EndArchive();
  // Whether this archive lies in the data of a member of a ZIP carve that
  // started before it and is still walking: that carve's next record lies
  // at or past this archive's end and holds a record signature.
  bool StoredInEnclosingMember();
  // At an end record (`size` its offset): splitAt_ becomes the offset of
  // the archive it ends when that archive began at a later block start of
  // this carve (its directory's offset counts from there, and local
  // headers are where the directory says), else 0.
  void NoteStartOfEndRecordsArchive();
  // Carves the archive of [start, end) of this carve's bytes (read again
  // through the volume) as a file of its own.
  void CarveArchiveFrom(uint64_t start, uint64_t end);
  Type ChooseType();

  // Data bytes of the member in a descriptor search already searched, up to
  // 3 (how far back a split signature may begin).
  uint32_t searchedBack_ = 0;
  // The block whose first byte began the last record measured. Not saved:
  // the engine tests a block right after feeding it, within one call.
  uint64_t recordBlock_ = UINT64_MAX;
  // Set at an end record and used by EndArchive in the same call.
  uint64_t splitAt_ = 0;
  // Made by CarveArchiveFrom: never split again.
  bool carvedFromSplit_ = false;
};

}  // namespace qx
