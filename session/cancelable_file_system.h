// CancelableFileSystem: the selected partition's file system, as the session
// rules see it: what they ask to stop reading when the user cancels a
// recovery or a session ends under one. The engine's file system
// (CAbstractFileSystem) is the one kind; it lives in the layer above, which
// this one must not know, so it answers for itself here.
//
// Threads: RequestCancel sets an atomic the copy polls (any thread).
#pragma once

namespace qx {

class CAbstractFileSystem;

class CancelableFileSystem {
 public:
  // Asks the reads and copies running over the file system to stop.
  virtual void RequestCancel() = 0;
  // The file system this is.
  virtual CAbstractFileSystem* FileSystem() = 0;

 protected:
  ~CancelableFileSystem() = default;
};

}  // namespace qx
