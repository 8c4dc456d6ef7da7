// FolderSpellings: the spelling under which a folder is stored in the folder
// that holds it, for file systems that match names loosely.
//
// On a case-insensitive destination (exFAT, FAT) "Docs" and "DOCS" name one
// folder. The kernel's own drivers give both spellings one inode, but a
// path-based FUSE driver (mount.exfat-fuse) gives every spelling a node of
// its own: two inode numbers for one folder, and a lock taken through one
// spelling is not seen through the other. Every writer and every cleaner of
// this program therefore goes through the stored spelling ("Docs", as the
// folder's listing has it), so that all of them meet on one node whichever
// spelling a found file's path had.
//
// Thread-safe: the spellings found are kept under a lock; listings are read
// outside it.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace qx::platform {

// `name` with each letter in upper case, as case-insensitive file systems
// compare names (exFAT by its up-case table, FAT and the kernel's drivers
// alike): the Unicode simple upper-case mapping of the Basic Multilingual
// Plane; text that is not UTF-8 stays as it is.
std::string UpperCaseForComparison(const std::string& name);

// The names of `folder` (a descriptor; "." and ".." left out). False when it
// cannot be listed.
bool ListFolder(int folder, std::unordered_set<std::string>* names);

class FolderSpellings {
 public:
  // The spelling of the folder `name`, which exists in `folder` (a
  // descriptor; `at` its path, as this program spells it): `name` itself
  // when the listing has it; else the one entry of the listing that is a
  // folder and equals `name` but for case; else (none, or several) `name`.
  std::string Stored(int folder, const std::string& at, const std::string& name);
  // `name` was just made in the folder at `at`: stored as it stands.
  void Made(const std::string& at, const std::string& name);

 private:
  std::mutex lock_;
  // "at/name" -> its stored spelling.
  std::unordered_map<std::string, std::string> spellings_;
  // Listings read, per folder path: a name asked for in a folder whose
  // listing has it costs no second reading.
  std::unordered_map<std::string, std::unordered_set<std::string>> listings_;
};

}  // namespace qx::platform
