/*
 * Turns a results path into the folder names and file name to create below the destination: it is
 * shortened as a whole, split at backslashes, and each piece is then converted to UTF-8 and
 * limited on its own.
 */
#include "scancontrol/recovery/recovery_target.h"

#include <limits.h>

#include "platform/file/output_folder.h"
#include "platform/text/text_codec.h"
#include "storage/text/path_helpers.h"

namespace qx {

std::vector<std::string> RecoveryTargetComponents(const std::string& destination,
                                                  const std::u16string& resultsPath) {
  // Counted in UTF-16 units: a destination of 60 units leaves 200.
  const int budget = kRecoveryPathBudget - static_cast<int>(Utf8ToUtf16(destination).size());
  const std::u16string fitted = FitPathToLength(resultsPath, budget);
  std::vector<std::string> components;
  size_t start = 0;
  // Empty pieces are dropped: "\a\\b" gives "a" and "b".
  while (start <= fitted.size()) {
    size_t end = fitted.find(u'\\', start);
    if (end == std::u16string::npos) end = fitted.size();
    if (end > start) components.push_back(Utf16ToUtf8(fitted.substr(start, end - start)));
    start = end + 1;
  }
  if (components.empty()) components.push_back("_");
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    components[i] = platform::CutUtf8(components[i], NAME_MAX);
    if (components[i] == "." || components[i] == "..") components[i] = "_";
  }
  components.back() = platform::NumberedName(components.back(), 0);
  return components;
}

}  // namespace qx
