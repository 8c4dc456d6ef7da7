// CDeepDOC: compound files (structured storage): the older Word, Excel and
// PowerPoint documents, Outlook messages, Visio drawings and some twenty more
// types that share the container.
//
// A file starts at a block that begins with D0 CF 11 E0 A1 B1 1A E1. The
// carver reads the allocation-table index (the header's 109 entries and the
// chain of index sectors), the allocation table and the directory chain
// through the volume, names the type by the first telling stream or storage
// name, and reports the file at once with the size (last used table entry +
// 2) x sector size, up to 1 GiB. It never starts a carve.
//
// Decisions:
// - A file with no telling name is "Thumbs.db" (flag "db") only when its
//   first directory sector holds an entry whose name begins with "Catalog"
//   and one named exactly "1" or "2" (a thumbnail cache); otherwise "cfb".
// - "dgn" is never reported; the flags of "pub", "sdd", "wdb", "mws" and
//   "dgn" are set and saved and select nothing.
// - Reads are bounded by what the header really describes: the allocation
//   table is read for at most the index entries that exist (109 plus those
//   read from index sectors), sector positions are 64-bit, the 1 GiB limit is
//   checked before the directory is walked, and the walk enters each
//   directory sector once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "deepscan/carver_kit.h"
#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepDOC : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepDOC)

  // The per-extension flags, in their field (and saved) order.
  enum Flag {
    kXls,
    kDoc,
    kPpt,
    kCfb,
    kEmb,
    kMax,
    kSda,
    kSdc,
    kXlr,
    kAlbm,
    kJnb,
    kWps,
    kPub,
    kMsg,
    kAmb,
    kSdw,
    kSdd,
    kFla,
    kVsd,
    kSldprt,
    kQpw,
    kP65,
    kDgn,
    kDb,
    kWdb,
    kMws,
    kRvt,
    kHwp,
    kQbb,
    kIpt,
    kAaf,
    kFlagCount
  };
  // The exclusion key of each flag.
  static const std::array<const char16_t*, kFlagCount>& FlagKeys();

  void Serialize(Archive& archive) override;

  std::array<bool, kFlagCount> flags{};

 protected:
  void ExtensionFlagsSet() override;

 private:
  struct Layout;
  bool ReadIndex(const uint8_t* header, Layout& layout) const;
  bool ReadAllocationTable(Layout& layout) const;
  // The type the directory names ("" when none, or when the walk ended the
  // test), or nothing when the test ends without a report.
  bool WalkDirectory(const uint8_t* header, const Layout& layout, std::u16string& extension) const;
  bool ReadSectors(uint64_t sector, uint64_t count, uint32_t sectorSize, uint8_t* out) const;
};

}  // namespace qx
