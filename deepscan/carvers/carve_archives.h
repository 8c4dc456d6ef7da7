// Archive, disk-image and mail-store carvers, all reported in Archives.
//
// Most take their size from their header and report at once: CAB, 7z, MBX,
// PST, RDB, fixed VDI images, ISO 9660 images (which start 32 KiB before the
// primary volume descriptor that identifies them) and DMG images (found by
// their 512-byte UDIF trailer in the block before the one tested, or by an
// encrypted-image header). XZ and plain ARJ archives are carved up to their
// end marker, one carve of each at a time; RAR 1.5-4.x archives are walked
// header by header, several at once.
//
// Resume: the carves of XZ and ARJ hold nothing beyond the base's fields (the
// end search looks back only into bytes of the carve); a RAR carve saves its
// gathered header and the offset of the next one, and recomputes that offset
// from the size at the first block fed after a load, so a value the saved
// 32-bit field cannot hold (a member of 2 GiB or more) resumes correctly.
#pragma once

#include <cstdint>
#include <memory>

#include "deepscan/carver_kit.h"
#include "deepscan/carver_rows.h"
#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepCAB : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepCAB)
};

class CDeep7Z : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeep7Z)
};

class CDeepMBX : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepMBX)
};

class CDeepPST : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepPST)
};

class CDeepRDB : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepRDB)
};

// Fixed-size VirtualBox images only: a dynamic image's size is not in its
// header.
class CDeepVDI : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepVDI)
};

class CDeepISO : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepISO)
};

// Reported as "tar.xz". The end marker is the last seven bytes of a stream
// footer whose index is small, with the check the stream header names (xz
// writes CRC32, CRC64, SHA-256 or none as asked, not only CRC64); streams
// with a large index are carved until the 2 GiB limit drops them. An
// end-marker row per check.
class CDeepXZ : public CDeepEndMarker {
  QX_DECLARE_SERIAL(CDeepXZ)

 public:
  explicit CDeepXZ(CDeepScanner* owner = nullptr, uint64_t startBlock = 0)
      : CDeepEndMarker(owner, startBlock) {}
  const EndMarkerRow& Row() const override;
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  void RebuildAfterLoad() override;

 protected:
  std::unique_ptr<CDeepEndMarker> NewCarve(uint64_t block) const override;

 private:
  // The stream's check (not saved; read again after a load). The registered
  // carver holds the check of the carve it starts while it starts it.
  uint8_t check_ = 0x04;
};

// A secured archive is reported at once by its size field; any other is
// carved to its end-of-archive header, as an end-marker row.
class CDeepARJ : public CDeepEndMarker {
  QX_DECLARE_SERIAL(CDeepARJ)

 public:
  explicit CDeepARJ(CDeepScanner* owner = nullptr, uint64_t startBlock = 0)
      : CDeepEndMarker(owner, startBlock) {}
  const EndMarkerRow& Row() const override;
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;

 protected:
  std::unique_ptr<CDeepEndMarker> NewCarve(uint64_t block) const override {
    return std::make_unique<CDeepARJ>(owner, block);
  }
};

// The archive ends at the first header after the walked blocks whose type
// byte is below 0x72; so a block of a known type after the end-of-archive
// block still lengthens it, as does a header of 7 bytes that is not all
// zeros. RAR 5 archives (an 8-byte marker) are not recognised.
class CDeepRAR : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepRAR)

  int32_t nextHeaderOffset = 0;  // as saved; the walk itself uses nextHeader_
  uint8_t headerBytes[11] = {};

 private:
  void EndArchive();

  int64_t nextHeader_ = 0;  // see GatherHeader
  bool offsetFromSize_ = false;
};

// Declares no first bytes: the UDIF trailer that identifies most images can
// lie anywhere in the block before the tested one, so every block is searched
// once (as the look-behind of the block after it).
class CDeepDMG : public CDeepAbstract {
  QX_DECLARE_SERIAL(CDeepDMG)

 public:
  explicit CDeepDMG(CDeepScanner* owner = nullptr, uint64_t startBlock = 0);
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  // The encrypted headers' tags, and the trailer's first two bytes in the
  // block before.
  void DeclareFirstBytes(FirstBytes& declaration) const override;

 private:
  bool TestTrailer(const uint8_t* trailer, int64_t trailerOffset, int32_t blockSize, uint64_t block);
  bool ReportFrom(uint64_t start, uint64_t fileSize);
};

}  // namespace qx
