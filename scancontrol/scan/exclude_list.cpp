/*
 * Splits the exclusion setting at semicolons and replaces the one process-wide list, which callers
 * get by reference, with the tokens.
 */
#include "scancontrol/scan/exclude_list.h"

namespace qx {

std::vector<std::u16string>& ExcludedExtensions() {
  static std::vector<std::u16string> extensions;
  return extensions;
}

std::vector<std::u16string> SplitExcludeList(const std::u16string& setting) {
  std::vector<std::u16string> tokens;
  size_t start = 0;
  // For "xml;;html" the starts are 0, 4 and 5, and 10 ends the loop; the empty token at 4 is
  // dropped.
  while (start <= setting.size()) {
    size_t end = setting.find(u';', start);
    if (end == std::u16string::npos) end = setting.size();
    if (end > start) tokens.push_back(setting.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

void LoadExcludeList(const std::optional<std::u16string>& profileValue) {
  ExcludedExtensions() = SplitExcludeList(profileValue.value_or(kDefaultExcludeList));
}

}  // namespace qx
