// The registration table of the typed carvers, in the order the scanner
// registers them (which is also, reversed, the order in which they see each
// block). A row whose carver is not built yet has no factory and registers
// nothing; adding a carver family means filling in its factory here.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qx {

class CDeepAbstract;
class CDeepScanner;

struct CarverRegistration {
  const char* className;
  // Extensions tested against the exclusion list: the carver is left out when
  // every one of them is excluded.
  std::vector<std::u16string> extensions;
  // Extensions that get a permission flag without taking part in that test.
  std::vector<std::u16string> flagOnlyExtensions;
  std::unique_ptr<CDeepAbstract> (*make)(CDeepScanner* owner);
};

const std::vector<CarverRegistration>& TypedCarverTable();

}  // namespace qx
