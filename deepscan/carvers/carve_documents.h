// The document carvers: application documents, databases, saved games, key
// stores and backups whose size is a header field or whose end is a fixed
// byte pattern. Every file goes to Documents.
//
// - Header size (report at once): CDeep1CD, CDeepCHM, CDeepDJVU, CDeepICASH,
//   CDeepIND, CDeepITL, CDeepKeychain, and CDeepMYO, whose signature lies
//   2510 bytes into the file. Sizes are computed in 64 bits and the rows'
//   limits applied after, so no header value wraps into a small file.
// - End marker (carver_rows.h): CDeepAFDESIGN, CDeepALS, CDeepCWK, CDeepDWG,
//   CDeepEFA, CDeepESS, CDeepFCP, CDeepFDR, CDeepFOS, CDeepJKS, CDeepKDBX,
//   CDeepMOBI, CDeepOLK15Message, CDeepOPJ, CDeepPGD, CDeepPSAFE3, CDeepSCPT,
//   CDeepSKP, CDeepTAX, CDeepTIB. Carves without a limit of their own (JKS,
//   MOBI, PSAFE3) end once they pass the volume's largest file.
//
// A KDBX 4 database ends with its last block's size field, four zero bytes
// that belong to it, so for major version 4 (read from the file's start when
// the marker is found) the file ends after the marker, not before it.
// Nothing of these classes is lost across a resume.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "deepscan/carver_rows.h"

namespace qx {

QX_HEADER_SIZE_CLASS(CDeep1CD)
QX_HEADER_SIZE_CLASS(CDeepCHM)
QX_HEADER_SIZE_CLASS(CDeepDJVU)
QX_HEADER_SIZE_CLASS(CDeepICASH)
QX_HEADER_SIZE_CLASS(CDeepITL)
QX_HEADER_SIZE_CLASS(CDeepKeychain)
QX_HEADER_SIZE_CLASS(CDeepMYO)

QX_END_MARKER_CLASS(CDeepAFDESIGN)
// A set is one gzip member, which says where it ends: its deflate stream's
// last block, then the CRC32 and length of what it holds. The registered
// carver inflates the member through the volume and reports it at once when
// the trailer matches; a member that does not inflate (damaged) is carved to
// its end marker as before.
QX_END_MARKER_CLASS_WITH(CDeepALS, public: bool TestBlock(const uint8_t* bytes, int32_t length,
                                                          uint64_t block) override;)
QX_END_MARKER_CLASS(CDeepCWK)
QX_END_MARKER_CLASS(CDeepDWG)
QX_END_MARKER_CLASS(CDeepEFA)
QX_END_MARKER_CLASS(CDeepFDR)
QX_END_MARKER_CLASS(CDeepFOS)
// A Java key store says where it ends: its entries, counted in its header,
// then a 20-byte digest. The registered carver walks them through the volume
// and reports the store at once; a store whose walk fails (damaged, or an
// entry kind only JCEKS has) is carved to its end marker as before.
QX_END_MARKER_CLASS_WITH(CDeepJKS, public: bool TestBlock(const uint8_t* bytes, int32_t length,
                                                          uint64_t block) override;)
QX_END_MARKER_CLASS(CDeepOPJ)
QX_END_MARKER_CLASS(CDeepPGD)
QX_END_MARKER_CLASS(CDeepPSAFE3)
QX_END_MARKER_CLASS(CDeepSCPT)
QX_END_MARKER_CLASS(CDeepTAX)
QX_END_MARKER_CLASS(CDeepTIB)

// Ends rounded to a 4096-byte boundary of the file (ESS, SKP; FCP when the
// byte after its date stamp is set).
QX_END_MARKER_CLASS_WITH(CDeepESS, std::optional<uint64_t> FileEnd(const uint8_t* bytes, int64_t at,
                                                                   int64_t length) const override;)
QX_END_MARKER_CLASS_WITH(CDeepSKP, std::optional<uint64_t> FileEnd(const uint8_t* bytes, int64_t at,
                                                                   int64_t length) const override;)
QX_END_MARKER_CLASS_WITH(CDeepFCP, std::optional<uint64_t> FileEnd(const uint8_t* bytes, int64_t at,
                                                                   int64_t length) const override;)
// Outlook 15 messages: the first marker counts only behind its guard bytes
// ("A" 8 bytes before it, the bits B0 set in the byte just before it).
QX_END_MARKER_CLASS_WITH(CDeepOLK15Message, bool GuardsHold(const uint8_t* bytes, int64_t at) const override;)

// Mobipocket books: "BOOKMOBI" at 60; the book's name from its first bytes.
class CDeepMOBI : public CDeepEndMarker {
  QX_DECLARE_SERIAL(CDeepMOBI)

 public:
  explicit CDeepMOBI(CDeepScanner* owner = nullptr, uint64_t startBlock = 0)
      : CDeepEndMarker(owner, startBlock) {}
  const EndMarkerRow& Row() const override;
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;

 protected:
  std::unique_ptr<CDeepEndMarker> NewCarve(uint64_t block) const override;

 private:
  std::u16string startingName_;  // the name of the carve being started
};

// KeePass databases: KDBX (2.x and later) and KDB (1.x) by their signatures.
class CDeepKDBX : public CDeepEndMarker {
  QX_DECLARE_SERIAL(CDeepKDBX)

 public:
  explicit CDeepKDBX(CDeepScanner* owner = nullptr, uint64_t startBlock = 0)
      : CDeepEndMarker(owner, startBlock) {}
  void Serialize(Archive& archive) override;
  const EndMarkerRow& Row() const override;
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  void DeclareFirstBytes(FirstBytes& declaration) const override;

  bool kdbxEnabled = false;  // registered carver
  bool kdbEnabled = false;
  bool kindKdbx = false;  // carve
  bool kindKdb = false;

 protected:
  std::unique_ptr<CDeepEndMarker> NewCarve(uint64_t block) const override;
  std::u16string_view ReportedExtension() const override { return kindKdbx ? u"kdbx" : u"kdb"; }
  std::optional<uint64_t> FileEnd(const uint8_t* bytes, int64_t at, int64_t length) const override;
  void ExtensionFlagsSet() override;

 private:
  bool startingKdbx_ = false;  // the kind of the carve being started
};

// InDesign books, documents and libraries.
class CDeepIND : public CDeepHeaderSize {
  QX_DECLARE_SERIAL(CDeepIND)

 public:
  explicit CDeepIND(CDeepScanner* owner = nullptr, uint64_t startBlock = 0)
      : CDeepHeaderSize(owner, startBlock) {}
  void Serialize(Archive& archive) override;
  std::optional<Measured> Measure(const uint8_t* bytes, int32_t length, uint64_t block) override;
  void DeclareFirstBytes(FirstBytes& declaration) const override;

  bool indbEnabled = false;  // registered carver
  bool inddEnabled = false;
  bool indlEnabled = false;
  bool kindBook = false;  // set while testing
  bool kindDocument = false;
  bool kindLibrary = false;

 protected:
  void ExtensionFlagsSet() override;
};

}  // namespace qx
