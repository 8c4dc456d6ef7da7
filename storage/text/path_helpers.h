// Results paths: joining, shortening and cleaning them.
//
// A results path is a found file's place in the results tree: UTF-16,
// components separated by backslashes, starting with one
// ("\Found files\DCIM\a.jpg"). It is the form the saved scan stores; it
// becomes a Linux path only when recovery joins it below a destination folder.
//
// Names in these paths come from damaged or hostile disks. The cleaning
// functions guarantee that no component is "." or "..", and that no component
// holds a slash, NUL or control character, so a cleaned path can never climb
// out of the folder it is joined below.
//
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// folder + "\" + name with exactly one backslash between them: a backslash is
// appended to folder when it is empty or does not end with one, and one
// leading backslash of name is skipped. JoinPath(u"b", u"") == u"\\b".
std::u16string JoinPath(std::u16string_view name, std::u16string_view folder);

// The path without its last component: "\a\b.txt" -> "\a", "\b.txt" -> "\",
// "b.txt" -> "".
std::u16string GetParentFolder(std::u16string_view path);

// The last component ("\a\b.txt" -> "b.txt").
std::u16string_view FindFileName(std::u16string_view path);

// The extension of a name from its last dot, dot included; empty when there
// is none. A dot followed later by a blank does not start an extension.
std::u16string_view FindExtension(std::u16string_view name);

// The text made safe as a found file's path: removes the characters 1..31,
// NUL, ':', '?', '"', '*', '<', '>', '|' and '/'; replaces "\.Trash" by
// "\Trash"; drops every "." or ".." component; trims white space at both ends.
// An empty text stays empty.
std::u16string CleanFoundPath(std::u16string_view text);
// The same, taking the text: a text that is already clean is returned as it
// is, without a copy (loading a saved scan cleans every path).
std::u16string CleanFoundPathMoved(std::u16string&& text);

// One component made safe as a Linux file name: the characters invalid in a
// name ('\\', '/', ':', '*', '?', '"', '<', '>', '|', NUL and controls) become
// '_', trailing dots and blanks are dropped, and "", "." and ".." become "_".
// At most 259 characters are kept.
std::u16string CleanNameComponent(std::u16string_view component);
// The same appended to `out`, without a string of its own (for paths built
// component by component).
void AppendCleanNameComponent(std::u16string& out, std::u16string_view component);

// A name read from disk as one component of a results path, as the FAT code
// makes it: '\\' and '/' become '_', and "." and ".." (blanks around them
// ignored) become "_" and "__", so that the name neither adds folder levels
// nor vanishes from the path (and with it lands beside its folder).
std::u16string DiskNameAsComponent(std::u16string_view name);

// A cleaned and shortened copy of a results path for use below a destination
// folder: names over 100 characters are cut keeping their extension, every
// folder component gets an equal share of `maxLength` minus the name's length
// (at least its last character), and every component is cleaned with
// CleanNameComponent. The result starts with a backslash.
// FitPathToLength(u"\\Group\\dir\\name.txt", 12) == u"\\Gr\\di\\name.txt".
std::u16string FitPathToLength(std::u16string_view path, int maxLength);

}  // namespace qx
