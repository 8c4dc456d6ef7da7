// The structured document carvers: files followed through their own
// structure rather than one size field or end marker. Documents, except
// Illustrator files, which go to Pictures.
//
// - CDeepPDF: a linearised PDF is reported at once by its "L" entry (a value
//   that is no positive size within the volume's largest file, or one that
//   an update follows, falls back to the carve); otherwise carved to a "%%EOF" and the line end after it,
//   read past the block when the block ends first. An incrementally updated
//   file (each update appended after the last "%%EOF", with its own) goes on
//   while an update ("N G obj" or "xref") starts right after the "%%EOF": it
//   ends at the last "%%EOF" before a block that begins with a known file
//   kind's first bytes (another PDF among them), before the largest file
//   size, before bytes that are no update, or before a gap in the scanned
//   blocks.
// - CDeepBKF: tape-format backups, a walk over descriptor blocks and stream
//   headers; a descriptor step below 52 ends the file (a step of 0 would read
//   the same header forever).
// - CDeepMDB: Access databases, 4096-byte pages while their type bytes hold.
// - CDeepFP7: FileMaker databases, sized by the bytes at file offsets 4105 to
//   4107, in 64 bits.
// - CDeepGPX: Guitar Pro scores, end-marker rows by kind.
// - CDeepAEP: After Effects projects, a RIFX container and the XMP packet
//   after it; a container that ends past INT32_MAX or the largest file is
//   dropped.
// - CDeepLNK, CDeepTEXTCLIPPING: shell links and text clippings, checked and
//   sized from one read in TestBlock. A shell link's extra-data blocks are
//   walked to the terminal one.
//
// Resume: a loaded FP7 carve takes its kind back from "12." at 546, a loaded
// GPX carve from its first 22 bytes (one without a kind is dropped), and the
// registered GPX carver, whose saved form holds no flags, has all four set
// again, so a user's exclusion of one Guitar Pro kind is not kept across a
// resume. Nothing else is lost.
#pragma once

#include <cstdint>
#include <memory>

#include "deepscan/carver_rows.h"

namespace qx {

class CDeepPDF : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepPDF)

  // The end of the last revision, not saved: found again in the carved bytes.
  void RebuildAfterLoad() override;
  void EndAtGap() override;

  bool kindIllustrator = false;
  bool pdfEnabled = false;
  bool aiEnabled = false;

 protected:
  void ExtensionFlagsSet() override;

 private:
  // The number of line-end bytes (0A, 0D or 0D 0A) at `at` of the fed
  // `bytes`, read from the volume where they lie past them.
  uint64_t LineEndAt(const uint8_t* bytes, int64_t at, int64_t length) const;
  // Whether an incremental update starts at the carve offset `at` (after
  // white space): "xref", or an object's "N G obj".
  bool UpdateFollows(const uint8_t* bytes, int64_t length, uint64_t carvedBefore, uint64_t at) const;
  void ReportRevisions();
  // The carve offset just past the last complete revision's "%%EOF" and line
  // end; 0 before the first.
  uint64_t lastRevisionEnd_ = 0;
};

class CDeepBKF : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepBKF)

  int64_t nextDescriptorOffset = 0;  // see GatherHeader
  uint8_t descriptorHeaderBytes[16] = {};

 private:
  void EndBackup();
};

class CDeepMDB : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepMDB)

  int32_t nextPageOffset = 0;  // from the next bytes fed
};

class CDeepFP7 : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepFP7)

  void RebuildAfterLoad() override;

  int32_t kindFmp12 = 0;  // not saved: taken back from the file on a load
  int32_t fp7Enabled = 0;
  int32_t fmp12Enabled = 0;
  int32_t sizeBlockOffset = 0;  // from the next bytes fed

 protected:
  void ExtensionFlagsSet() override;
};

class CDeepGPX : public CDeepEndMarker {
  QX_DECLARE_SERIAL(CDeepGPX)

 public:
  explicit CDeepGPX(CDeepScanner* owner = nullptr, uint64_t startBlock = 0)
      : CDeepEndMarker(owner, startBlock) {}

  const EndMarkerRow& Row() const override;
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  void DeclareFirstBytes(FirstBytes& declaration) const override;
  void RebuildAfterLoad() override;
  void RebuildRegisteredAfterLoad() override;

  enum Kind : uint8_t { kNone, kGpx, kGp3, kGp4, kGp5 };
  // Registered carver: the four kinds enabled. Carve: its kind.
  bool gpxEnabled = false, gp3Enabled = false, gp4Enabled = false, gp5Enabled = false;
  Kind kind = kNone;

 protected:
  std::unique_ptr<CDeepEndMarker> NewCarve(uint64_t block) const override;
  std::u16string_view ReportedExtension() const override;
  void ExtensionFlagsSet() override;

 private:
  static Kind KindOf(const uint8_t* bytes, int64_t length);
  bool Enabled(Kind kind) const;
};

class CDeepAEP : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepAEP)

  bool inXmpPacket = false;
  // Where the container ends, from the next bytes fed; down to -9 when the
  // packet's opening began in the bytes before them. Saved as int32.
  int64_t containerEndOffset = 0;

 private:
  void EndProject();
};

class CDeepLNK : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepLNK)

  // The size of the shell link whose first 8192 bytes are `link`, or nothing.
  static std::optional<uint64_t> LinkSize(const uint8_t* link, size_t length);
};

class CDeepTEXTCLIPPING : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepTEXTCLIPPING)
};

}  // namespace qx
