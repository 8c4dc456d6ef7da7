// RecoveryDestination: the destination folder of one recovery run, checked
// against the storage being read and opened once; every found file is then
// copied to a new file at its results path below it (numbered when the
// name is taken, no link followed; see platform/file/output_folder.h).
// The recovery worker and the deep scan's copy-out both write through it.
//
//   RecoveryDestination out(fs, "/media/usb/rescued");
//   if (!out.Problem().empty()) ...         // refused: nothing was written
//   out.Recover(file, &result);              // file.recoveredPath, errorText
//
// Thread-safety: one thread at a time per object.
#pragma once

#include <memory>
#include <string>

#include "platform/file/output_folder.h"

namespace qx {

class CAbstractFile;
class CAbstractFileSystem;
class CScannerRezult;

class RecoveryDestination {
 public:
  // Checks and opens `destination` (an existing folder) through the file
  // system that `fs` creates its targets with.
  RecoveryDestination(CAbstractFileSystem& fs, const std::string& destination);

  // Why no file can be written there ("Error: ..."); empty when they can.
  const std::u16string& Problem() const { return problem_; }

  // Copies `file` (CAbstractFileSystem::RecoverFile) into a new file below
  // the destination, written under a hidden pending name (PendingName) and
  // given its own name, numbered when taken, only when the copy is whole.
  // True when the copy ran to its end and was named (`errorText` then names
  // unreadable or missing parts); `recoveredPath` is the new file.
  // On failure `errorText` says why, and the unfinished file is removed;
  // when even that fails, `recoveredPath` names it, so that no partial
  // file stays unnamed.
  bool Recover(CAbstractFile& file, CScannerRezult* result);

 private:
  CAbstractFileSystem& fs_;
  std::string destination_;
  std::unique_ptr<platform::OutputFolder> folder_;
  std::u16string problem_;
};

}  // namespace qx
