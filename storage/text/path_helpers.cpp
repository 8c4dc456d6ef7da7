/*
 * Takes backslash paths apart, joins them and cleans them. Two cleaning styles exist:
 * CleanFoundPath works on a whole path and removes forbidden characters, while CleanNameComponent
 * works on one component and replaces them by '_', so it never returns an empty name.
 * FitPathToLength combines the helpers: it splits off name and extension, shortens both parts,
 * cleans each component and rebuilds the path with JoinPath. FindFileName and FindExtension return
 * views into the caller's text, which must outlive them.
 */
#include "storage/text/path_helpers.h"

#include <algorithm>
#include <vector>

namespace qx {
namespace {

constexpr size_t kMaxComponentLength = 259;  // what fits a 260-unit name buffer
constexpr size_t kMaxNameLength = 100;

bool IsWhiteSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Returns a view into the text; the caller chooses whether only spaces or all white space count as
// blank.
std::u16string_view Trim(std::u16string_view text, bool (*isBlank)(char16_t)) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsSpace(char16_t c) { return c == u' '; }

bool IsForbiddenInFoundPath(char16_t c) {
  return c < 32 || c == u':' || c == u'?' || c == u'"' || c == u'*' || c == u'<' || c == u'>' || c == u'|' ||
         c == u'/';
}

bool IsForbiddenInName(char16_t c) {
  return c < 32 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
         c == u'>' || c == u'|';
}

// The search resumes behind the inserted text, so a replacement that contains `from` cannot loop.
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  if (from.empty()) return;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::u16string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The parts are views into `path`. Leading, trailing and doubled backslashes add no part: "\a\\b"
// gives "a" and "b".
std::vector<std::u16string_view> SplitNonEmpty(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

// The name comes first and the folder second; both have the same type, so swapped arguments still
// compile.
std::u16string JoinPath(std::u16string_view name, std::u16string_view folder) {
  std::u16string result(folder);
  if (result.empty() || result.back() != u'\\') result.push_back(u'\\');
  if (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  result.append(name);
  return result;
}

// The parent of "\" is "\" and that of "c:\" is "c:\", so a loop that climbs must stop once the
// result no longer changes.
std::u16string GetParentFolder(std::u16string_view path) {
  size_t last = path.rfind(u'\\');
  if (last == std::u16string_view::npos) return {};
  if (last == 0) return u"\\";
  if (last == 2 && path[1] == u':') return std::u16string(path.substr(0, 3));  // keep "c:\"
  return std::u16string(path.substr(0, last));
}

std::u16string_view FindFileName(std::u16string_view path) {
  size_t last = path.rfind(u'\\');
  return last == std::u16string_view::npos ? path : path.substr(last + 1);
}

// A backslash or blank forgets the dots before it: "v1.2 final.txt" gives ".txt" and "v1.2 final"
// gives nothing. In ".profile" the whole name counts as the extension.
std::u16string_view FindExtension(std::u16string_view name) {
  size_t dot = std::u16string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == u'\\' || name[i] == u' ')
      dot = std::u16string_view::npos;
    else if (name[i] == u'.')
      dot = i;
  }
  return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
}

// Characters must go before components are tested, because removing one can create a dot name:
// ".:." becomes "..". Dot components are dropped, not resolved, so "\a\..\b" gives "\a\b" and not
// "\b".
std::u16string CleanFoundPath(std::u16string_view text) {
  if (text.empty()) return {};
  std::u16string kept;
  kept.reserve(text.size());
  for (char16_t c : text)
    if (!IsForbiddenInFoundPath(c)) kept.push_back(c);
  ReplaceAll(kept, u"\\.Trash", u"\\Trash");

  // Drop "." and ".." components (with the backslash before them) so the path
  // cannot climb out of whatever it is joined below.
  std::u16string cleaned;
  cleaned.reserve(kept.size());
  size_t start = 0;
  // Using <= gives an empty last component its turn, which keeps the closing backslash of "\a\".
  while (start <= kept.size()) {
    size_t end = kept.find(u'\\', start);
    if (end == std::u16string::npos) end = kept.size();
    std::u16string_view component = std::u16string_view(kept).substr(start, end - start);
    std::u16string_view bare = Trim(component, IsWhiteSpace);
    bool dots = bare == u"." || bare == u"..";
    if (!dots) {
      if (start > 0) cleaned.push_back(u'\\');
      cleaned.append(component);
    }
    start = end + 1;
  }
  return std::u16string(Trim(cleaned, IsWhiteSpace));
}

namespace {

// True when CleanFoundPath would return the text unchanged.
bool IsCleanFoundPath(std::u16string_view text) {
  if (text.empty()) return true;
  if (IsWhiteSpace(text.front()) || IsWhiteSpace(text.back())) return false;
  for (char16_t c : text)
    if (IsForbiddenInFoundPath(c)) return false;
  if (text.find(u"\\.Trash") != std::u16string_view::npos) return false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\\', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view bare = Trim(text.substr(start, end - start), IsWhiteSpace);
    if (bare == u"." || bare == u"..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Correct only while IsCleanFoundPath tests for every change CleanFoundPath makes. A cleaning rule
// added there alone would let paths that need it pass through here unchanged.
std::u16string CleanFoundPathMoved(std::u16string&& text) {
  if (IsCleanFoundPath(text)) return std::move(text);
  return CleanFoundPath(std::u16string_view(text));
}

// `component` must not point into `out`, whose buffer may move while it grows. Replacement is one
// for one, so the length limit holds after the cut.
void AppendCleanNameComponent(std::u16string& out, std::u16string_view component) {
  if (component.size() > kMaxComponentLength) component = component.substr(0, kMaxComponentLength);
  // Marks where this component begins, so that stripping trailing dots and blanks cannot eat into
  // the path already built: "a/b. ." adds "a_b".
  const size_t start = out.size();
  for (char16_t c : component) out.push_back(IsForbiddenInName(c) ? u'_' : c);
  while (out.size() > start && (out.back() == u'.' || out.back() == u' ')) out.pop_back();
  const std::u16string_view name = std::u16string_view(out).substr(start);
  if (name.empty() || name == u"." || name == u"..") {
    out.resize(start);
    out.push_back(u'_');
  }
}

std::u16string CleanNameComponent(std::u16string_view component) {
  std::u16string name;
  name.reserve(std::min(component.size(), kMaxComponentLength));
  AppendCleanNameComponent(name, component);
  return name;
}

// Replaces only the separators; ':' and control characters stay, as do blanks around an ordinary
// name.
std::u16string DiskNameAsComponent(std::u16string_view name) {
  const std::u16string_view bare = Trim(name, IsWhiteSpace);
  if (bare == u".") return u"_";
  if (bare == u"..") return u"__";
  std::u16string component(name);
  for (char16_t& c : component)
    if (c == u'\\' || c == u'/') c = u'_';
  return component;
}

std::u16string FitPathToLength(std::u16string_view path, int maxLength) {
  std::u16string name(FindFileName(path));
  const std::u16string ext(FindExtension(name));
  const std::u16string folder = GetParentFolder(path);

  if (name.size() > kMaxNameLength) {
    // With no extension there is nothing to remove (searching for an empty
    // text would never end).
    ReplaceAll(name, ext, u"");
    // Signed arithmetic, since an extension may be longer than the limit. For 120 characters
    // ending in ".txt", 116 remain without it, keep is 95, and the name ends up with 99. If keep
    // is not positive, only the extension survives.
    const long keep = static_cast<long>(kMaxNameLength) - 1 - static_cast<long>(ext.size());
    if (static_cast<long>(name.size()) > static_cast<long>(kMaxNameLength) - static_cast<long>(ext.size()))
      name.resize(static_cast<size_t>(keep > 0 ? keep : 0));
    name = std::u16string(Trim(name, IsSpace)) + ext;
  }

  std::u16string result;
  const std::vector<std::u16string_view> components = SplitNonEmpty(folder);
  // Also guards the division below: a path without folders has no components.
  if (!components.empty()) {
    // The backslashes are not counted. With maxLength 12, "name.txt" leaves 4, so two folders get
    // 2 each, and "\Gr\di\name.txt" has 15 characters.
    const long budget = (static_cast<long>(maxLength) - static_cast<long>(name.size())) /
                        static_cast<long>(components.size());
    for (std::u16string_view component : components) {
      // Never empty, which the size() - 1 below relies on.
      std::u16string part = CleanNameComponent(component);
      if (budget <= 0)
        part = part.substr(part.size() - 1);  // a non-positive share keeps the last character
      else if (part.size() > static_cast<size_t>(budget))
        part.resize(static_cast<size_t>(budget));
      std::u16string_view trimmed = Trim(part, IsSpace);
      // Cutting "..x" to its share must not leave a "." or ".." component; an
      // empty one adds nothing (JoinPath then only ends the text with a backslash).
      if (trimmed == u"." || trimmed == u"..") trimmed = u"_";
      result = JoinPath(trimmed, result);
    }
  }
  return JoinPath(CleanNameComponent(Trim(name, IsSpace)), result);
}

}  // namespace qx
