// matchGlob__filter and the path filter on arbitrary patterns and paths:
// no crash, no runaway time (the glob has no backtracking blow-up), and the
// glob agrees with a simple reference matcher on short inputs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/vault/filter.h"

namespace {

bool Same(char p, char t) {
  if (p == '?') return true;
  if (p == '/' || p == '\\') return t == '/' || t == '\\';
  return p == t;
}

// The recursive definition, usable on short inputs only.
bool Reference(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    for (size_t skip = 0; skip <= text.size(); ++skip)
      if (Reference(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  return !text.empty() && Same(pattern[0], text[0]) && Reference(pattern.substr(1), text.substr(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view text =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const bool matches = qx::service::matchGlob__filter(pattern, text) == 0;
  if (pattern.size() <= 12 && text.size() <= 12 && matches != Reference(pattern, text)) __builtin_trap();

  qx::service::VolumeSettings settings;
  settings.is_active = 1;
  settings.folders = {"/", std::string(pattern)};
  settings.patterns = {{std::string(pattern), 7}, {"*.tmp", 1}};
  qx::service::FilterResult result;
  qx::service::filterPath__filter(result, &settings, text.size() % 2 == 0, text);
  return 0;
}
