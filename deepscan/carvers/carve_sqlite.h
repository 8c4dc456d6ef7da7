// CDeepSQLITE: carves SQLite databases, and names nine applications' databases
// from the text of their schema ("lrcat", "abcddb", "ibank", "fcpevent",
// "sketch", "bok", "muse", "storedata", else "db3").
//
// A database starts at a block that begins with "SQLite format 3\0". When the
// header's page count is current (the change counter at 24 equals the
// version-valid-for number at 92) the file is reported at once as pages x
// page size; otherwise a carve walks page by page while the first byte of the
// next page is a B-tree page type (1, 2, 5, 10 or 13).
//
// Decisions and limits:
// - A page-size field of 1 means 65536; any other value that is not a power
//   of two from 512 to 32768 is not a database.
// - A database with no schema mark is dropped exactly when "db3" is
//   excluded (the "muse" flag takes no part); a set mark whose type is
//   excluded drops the file, even when an earlier rule would have named it.
// - The marks are searched in the first min(size, 65535) bytes: a schema
//   beyond them gives "db3".
// - The walk of a stale header ends at the first freelist, overflow or
//   pointer-map page, so such a database is reported up to that page.
//
// Resume: the saved form holds everything the walk needs (the next page's
// offset relative to the next block, the page size and the marks).
#pragma once

#include <cstdint>

#include "deepscan/carver_kit.h"
#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepSQLITE : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepSQLITE)

  // The page size a header field gives, or 0 when the field is not one.
  static uint32_t PageSizeFromField(uint16_t field);

  int32_t nextPageOffset = 0;
  int32_t pageSize = 0;

  // Per-extension flags, in their field order.
  bool flagLrcat = false, flagDb3 = false, flagAbcddb = false, flagBok = false, flagIbank = false,
       flagFcpevent = false, flagSketch = false, flagStoredata = false, flagMuse = false;

  bool markLrcat = false, markAbcddb = false, markBok = false, markIbank = false, markFcpevent = false,
       markSketch = false, markStoredata = false, markMuse = false;

 protected:
  void ExtensionFlagsSet() override;

 private:
  void SetMarks(const uint8_t* bytes, size_t length);
  // Whether a set mark or the plain database is excluded.
  bool Excluded() const;
  void Report();
};

}  // namespace qx
