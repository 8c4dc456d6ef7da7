// The registration table of the typed carvers, in the order the scanner
// registers them (which is also, reversed, the order in which they see each
// block). Adding a carver family means adding its Built<CDeepXYZ> row (see
// carvers/README.md).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qx {

class CDeepAbstract;
class CDeepScanner;

struct RuntimeClass;

struct CarverRegistration {
  // The carver's run-time class: its saved name comes from here, so the row
  // and the class cannot disagree.
  const RuntimeClass* runtimeClass;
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
