// The registration table of the typed carvers, in the order the scanner
// registers them (which is also, reversed, the order in which they see each
// block). A row whose carver is not built yet has no factory and registers
// nothing; adding a carver family means turning its Planned row into
// Built<CDeepXYZ> (see carvers/README.md).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qx {

class CDeepAbstract;
class CDeepScanner;

struct RuntimeClass;

struct CarverRegistration {
  // The saved name of a row not built yet; null for a built row, whose name
  // comes from its class.
  const char* plannedName;
  const RuntimeClass* runtimeClass;  // of a built row, else null
  // Extensions tested against the exclusion list: the carver is left out when
  // every one of them is excluded.
  std::vector<std::u16string> extensions;
  // Extensions that get a permission flag without taking part in that test.
  std::vector<std::u16string> flagOnlyExtensions;
  std::unique_ptr<CDeepAbstract> (*make)(CDeepScanner* owner);

  const char* ClassName() const;
};

const std::vector<CarverRegistration>& TypedCarverTable();

}  // namespace qx
