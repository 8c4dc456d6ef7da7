/*
 * Decides whether a path is protected. filterPath__filter rules out the hidden folder, then
 * passesPatterns__filter asks findFolder__filter for the longest configured folder covering the
 * path and tests the components below it with matchGlob__filter. Whole-path patterns are tested in
 * findFolder__filter, so a match there looks like a path without a folder. Note that a glob match
 * is 0, not true.
 */
#include "service/vault/filter.h"

#include "service/settings/volume_prefs.h"

namespace qx::service {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool CharactersMatch(char patternChar, char textChar) {
  if (patternChar == '?') return true;
  if (IsSeparator(patternChar)) return IsSeparator(textChar);
  return patternChar == textChar;
}

// A configured folder without its one trailing separator ("/" stays).
std::string_view NormalFolder(std::string_view folder) {
  if (folder.size() > 1 && IsSeparator(folder.back())) folder.remove_suffix(1);
  return folder;
}

bool Covers(std::string_view folder, std::string_view path) {
  if (path.substr(0, folder.size()) != folder) return false;
  // The character after the prefix must be a separator, so "/Users" covers "/Users/a" but not
  // "/Users2". "/" is its own case, as a name follows it directly.
  return path.size() == folder.size() || folder == "/" || IsSeparator(path[folder.size()]);
}

}  // namespace

int matchGlob__filter(std::string_view pattern, std::string_view text) {
  // Two cursors with one remembered star: a mismatch after a star retries
  // the rest of the pattern one character further along the text. This finds
  // a match exactly when the recursive definition does.
  size_t p = 0, t = 0;
  size_t starPattern = std::string_view::npos, starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return 0;
      starPattern = p;
      starText = t;
    } else if (p < pattern.size() && CharactersMatch(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (starPattern != std::string_view::npos) {
      // With "*ab" and "aab", the first "a" matches and the second fails against "b"; the star
      // then takes one character and "ab" matches from index 1.
      p = starPattern;
      t = ++starText;
    } else {
      return 1;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size() ? 0 : 1;
}

const std::string* findFolder__filter(const FilterSettings& settings, std::string_view path) {
  const std::string* best = nullptr;
  size_t bestLength = 0;
  for (const std::string& configured : settings.folders) {
    const std::string_view folder = NormalFolder(configured);
    if (folder.empty() || !Covers(folder, path)) continue;
    if (path.size() == folder.size()) {
      // No covering folder can be longer than the path itself, so the search ends. The pointer
      // leads into settings.folders and lasts only as long as that string.
      best = &configured;
      break;
    }
    if (best == nullptr || folder.size() > bestLength) {
      best = &configured;
      bestLength = folder.size();
    }
  }
  if (best == nullptr) return nullptr;
  for (const PatternSetting& pattern : settings.patterns) {
    if ((pattern.flags & kPatternWholePath) && matchGlob__filter(pattern.text, path) == 0) return nullptr;
  }
  return best;
}

bool passesPatterns__filter(std::string_view path, const FilterSettings& settings, bool isFolder) {
  const std::string* configured = findFolder__filter(settings, path);
  if (configured == nullptr) return false;
  const std::string_view folder = NormalFolder(*configured);
  if (path.size() == folder.size()) return true;
  // Components of the configured folder itself are not tested: for "/Users" the scan starts at 6,
  // for "/" at 0.
  size_t position = folder == "/" ? 0 : folder.size();
  while (position < path.size()) {
    while (position < path.size() && IsSeparator(path[position])) ++position;
    if (position == path.size()) break;
    size_t end = position;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    size_t rest = end;
    while (rest < path.size() && IsSeparator(path[rest])) ++rest;
    // Trailing separators are skipped first, so "b" is still the last component of "/a/b/".
    const bool last = rest == path.size();
    const std::string_view component = path.substr(position, end - position);
    for (const PatternSetting& pattern : settings.patterns) {
      // For the file "/Users/build/a.o" under "/Users", "build" meets the folder patterns and
      // "a.o" the own-name patterns; a folder's last component meets the folder patterns too.
      const bool applies =
          !last ? (pattern.flags & kPatternFolders)
                : (isFolder ? (pattern.flags & kPatternFolders) : (pattern.flags & kPatternOwnName));
      if (applies && matchGlob__filter(pattern.text, component) == 0) return false;
    }
    position = end;
  }
  return true;
}

bool isHiddenFolder__filter(std::string_view path) {
  while (!path.empty() && IsSeparator(path.front())) path.remove_prefix(1);
  const std::string_view hidden = kHiddenFolderName;
  return path.substr(0, hidden.size()) == hidden &&
         (path.size() == hidden.size() || IsSeparator(path[hidden.size()]));
}

void filterPath__filter(FilterResult& result, const VolumeSettings* settings, bool isFolder,
                        std::string_view path) {
  // Cleared first, so the early return does not leave the verdict of an earlier path.
  result.verdict = 0;
  if (settings == nullptr || isHiddenFolder__filter(path)) return;
  result.verdict = passesPatterns__filter(path, *settings, isFolder) ? 1 : 0;
}

}  // namespace qx::service
