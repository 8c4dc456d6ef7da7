// Where the program keeps its own files: the data folder, and in it the
// automatic saved scans, one per partition, named by CPart::GetSessionFileName
// ("<disk key>_<offset>_<size>.qxwscan").
//
// Thread-safe: reads the environment and the user database only.
#pragma once

#include <string>

namespace qx {

class CPart;

// $XDG_DATA_HOME/Quarnex, else ~/.local/share/Quarnex (the home folder from
// $HOME, else from the user database). A relative $XDG_DATA_HOME is ignored,
// as the XDG base-directory rules ask. Empty when no home folder is known.
// The folder is not made here: the first save makes it with its parents.
std::string DataFolderPath();

// The partition's automatic saved scan in DataFolderPath(); empty when the
// partition has no file system (no session name) or there is no data folder.
std::string AutomaticSessionPath(const CPart& part);

}  // namespace qx
