// OutputFolder: the one way the program creates files it writes (recovered
// files, carved files, saved scans, disk images). Destinations hold links,
// devices and files planted by whoever could write there, and the names
// below them come from damaged or hostile disks, so:
//
//  - the destination folder is opened once, and every later name is
//    resolved from that open folder, never from its path text again;
//  - folders below it are made one by one and entered without following a
//    symbolic link, so nothing lands outside the destination;
//  - every folder entered below it must lie on the destination's own file
//    system (its st_dev, looked at on the entered folder's descriptor): a
//    mount point below the destination (another disk, or the very disk
//    being rescued mounted there) is passed over as a file at the name is,
//    so that one sync of the destination's file system covers every file
//    written, and nothing is written on any other disk;
//  - a file is created new (O_CREAT|O_EXCL|O_NOFOLLOW): an existing file,
//    link, device or FIFO at the name is never opened, truncated or replaced;
//    a taken name becomes "name1.ext", "name2.ext"... as the recovery worker
//    numbers results; a folder of the path whose name a file, link, FIFO,
//    device or mount point has taken is numbered the same way ("docs1");
//  - an existing folder is entered under the spelling its folder stores it
//    by ("Docs" when "DOCS" was asked for on a case-insensitive file
//    system; see folder_spelling.h), the destination's own path included,
//    so that every run meets every other on the same nodes.
//
// Files are written under a pending name (PendingName) and marked as being
// written from their creation until they have their final name (an
// exclusive flock on the file itself, kept past its close by
// CloseKeepingMark): the clean-up of killed runs' leftovers removes only
// pending files whose lock it can take, so it never takes a live one,
// whichever run, folder or spelling it came through.
//
// Replacing a file is done only by renaming a new file of this folder over
// a regular file (saved scans); see Kind.
//
// Thread-safe: the kernel orders the creations; the numbers already found
// taken per name (so that many files of one name cost one try each, not one
// per file before them) are kept under a lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file/file.h"

namespace qx::platform {

// The highest number tried for a free name.
inline constexpr int kLastUniqueNumber = 6553499;

// `name` + `number` before its extension, within NAME_MAX bytes of UTF-8:
// the stem is cut first, never the number (0: no number, the name only
// fitted). A name cut down to nothing or to dots becomes "_" + number.
std::string NumberedName(const std::string& name, int number);

// The first `bytes` bytes of UTF-8 text, not cutting a character in two.
std::string CutUtf8(const std::string& text, size_t bytes);

// What a name in the folder is, looked at without following a link.
enum class EntryKind { kMissing, kRegular, kFolder, kLink, kOther };

// One open description of the file system that holds an output folder.
// Linux reports a write-back error (bytes a write had handed over that the
// disk then failed to take) to syncfs once per open description, and only
// to descriptions opened before the error was first reported: a sync opened
// before a set of files is written therefore hears of every write-back error
// of those files, however many other syncs asked meanwhile.
class FileSystemSync {
 public:
  virtual ~FileSystemSync() = default;
  // syncfs: every file written on that file system made durable by one
  // journal commit, where a sync per file costs a commit each. Fails with
  // the write-back error of any file there since this description was
  // opened. EOPNOTSUPP where syncfs does not reach the disk (FUSE: the
  // server is not asked to sync) or does not report those errors (Linux
  // before 5.8): sync each file.
  virtual IoStatus Sync() = 0;
};

class OutputFolder {
 public:
  virtual ~OutputFolder() = default;

  // Creates a new file at `components` (folders, then the name; each one a
  // single name, no '/') below this folder, making the folders that are
  // missing. When the name is taken, a free numbered name is used: the
  // first free one, or for a name asked for before the first free one after
  // the number it got. A folder name that anything but a folder of this
  // folder's file system holds (a file, a link, a mount point) is numbered
  // too, and the same numbered folder is used for every later file there.
  // `*path` is set to the file's path (the folder's path joined with the
  // components and the name chosen).
  virtual IoStatus CreateFile(const std::vector<std::string>& components, std::unique_ptr<File>* file,
                              std::string* path) = 0;
  // Gives the file at `pendingPath` (a path CreateFile returned, usually a
  // PendingName) the name `name` in the same folder, numbered as CreateFile
  // numbers a taken name, and never a pending name (FinishedName); nothing
  // at a name is ever replaced (on a file system that can neither rename
  // without replacing nor link, the name is looked at just before the
  // rename: only a file another program makes there in that instant could
  // be). A file written under a pending name
  // and published when whole never stands cut, or empty, under its final
  // name, whenever the writer is killed. `*path` is set to its path.
  virtual IoStatus Publish(const std::string& pendingPath, const std::string& name, std::string* path) = 0;
  // Marks `file`, just made by CreateFile at `path`, as being written until
  // its last descriptor is closed or its writer dies (an exclusive flock),
  // so that RemoveAbandoned leaves it alone. Fails with ESTALE when a
  // cleaner removed it before the mark, and with EWOULDBLOCK when a cleaner
  // holds its lock at the mark (about to remove it): either way, make it
  // again (MarkPendingFile does). ENOLCK, EOPNOTSUPP and the like: no locks
  // here.
  virtual IoStatus MarkBeingWritten(File& file, const std::string& path) = 0;
  // Removes the regular files directly in this folder whose names `isOurs`
  // accepts and that nobody marks as being written: what a writer that was
  // killed left. A file whose lock cannot be had is never removed, whoever
  // holds it. `*removed` (when given) receives their names.
  virtual IoStatus RemoveAbandoned(const std::function<bool(const std::string&)>& isOurs,
                                   std::vector<std::string>* removed) = 0;
  // RemoveAbandoned in the folder that holds `path` (a path CreateFile
  // returned): what a killed writer left beside a file being written there.
  virtual IoStatus RemoveAbandonedBeside(const std::string& path,
                                         const std::function<bool(const std::string&)>& isOurs,
                                         std::vector<std::string>* removed) = 0;
  // What `name` (directly in this folder) is.
  virtual IoStatus Kind(const std::string& name, EntryKind* kind) = 0;
  // Renames `from` over `to`, both directly in this folder.
  virtual IoStatus Rename(const std::string& from, const std::string& to) = 0;
  // Removes the file at `path`, a path CreateFile returned (or a name
  // directly in this folder), looked up from this folder without following
  // a link: a partial file that must not stay.
  virtual IoStatus Remove(const std::string& path) = 0;
  // fsync on the folder itself, so that renames into it survive a power loss.
  virtual IoStatus Sync() = 0;
  // fsync on the folder at `folderPath` (this folder's path, or that of a
  // folder below it as the paths CreateFile returns have them), so that the
  // names given there survive a power loss.
  virtual IoStatus SyncFolderAt(const std::string& folderPath) = 0;
  // A new description of the file system that holds this folder (and every
  // file CreateFile makes), for syncing what is written from now on.
  virtual IoStatus OpenFileSystemSync(std::unique_ptr<FileSystemSync>* sync) = 0;
  // The bytes files written here may still take (statvfs times the fragment
  // size: the free blocks for root, who may use the blocks a file system
  // keeps back for it, else the blocks available to this user). Some of
  // those may still be refused (ext4 keeps a few even from root): the
  // writes tell.
  virtual IoStatus FreeBytes(uint64_t* bytes) = 0;
  // Whether files can still be made here: EROFS when the file system turned
  // read-only, ENOENT when the folder was removed, or the error that looking
  // at it gave (a device that went away).
  virtual IoStatus Usable() = 0;

  virtual const std::string& Path() const = 0;
  virtual int Descriptor() const = 0;
};

// The calls by which a finished file takes its name in a folder (its
// descriptor) without replacing another, each answering as renameat2 with
// RENAME_NOREPLACE, linkat and renameat do (0, or -1 with errno). The
// system's own by default; a test gives others to meet a file system that
// lacks the first two.
struct NamingCalls {
  std::function<int(int folder, const char* from, const char* to)> renameNoReplace;
  std::function<int(int folder, const char* from, const char* to)> link;
  std::function<int(int folder, const char* from, const char* to)> rename;
};
NamingCalls SystemNamingCalls();

// Opens `path`, which must be an existing folder, with the real file system.
// The path itself may pass through links (the user named it); nothing
// below it will.
IoStatus OpenPosixOutputFolder(const std::string& path, std::unique_ptr<OutputFolder>* folder,
                               NamingCalls naming = SystemNamingCalls());

// What ends every pending name: this program's own, a form no user's or
// other program's file has.
inline constexpr char kPendingSuffix[] = ".qxpart";

// The hidden name under which a file called `name` is written before it is
// whole (recovered files, disk images, saved scans alike): "." + name +
// ".qxpart", the name cut so that it fits NAME_MAX. The suffix is this
// program's own, so that a cleaner never takes a user's hidden ".part" file
// or another program's download for a copy of ours.
std::string PendingName(const std::string& name);

// Whether `name` is a pending name (PendingName, numbered or not): a hidden
// name ending in ".qxpart". Earlier versions wrote ".part": those cannot be
// told from other programs' files, and are left alone.
bool IsPendingName(const std::string& name);

// `name` as a finished file may bear it: a name of the pending form (a
// found file called ".holiday.jpg.qxpart", from a disk that was itself a
// recovery destination) would be taken by the next clean-up for a file left
// unfinished, so its leading dot becomes '_' ("_holiday.jpg.qxpart"), as a
// character a name cannot hold does.
std::string FinishedName(const std::string& name);

// Marks `*file`, just made by CreateFile(`components`) at `*path`, as being
// written (OutputFolder::MarkBeingWritten). A file that another run's
// cleaning took before the mark or held locked at it is dropped and made
// again (a few times; then the error says so), so that no file is ever
// written unmarked where a cleaner works. A mark that fails otherwise
// removes the file it was made for (the error says when even that failed).
// `*marked` is false where the file system has no locks: the file is
// written unmarked, and no cleaner removes anything there either (it cannot
// lock what it would remove).
IoStatus MarkPendingFile(OutputFolder& folder, const std::vector<std::string>& components,
                         std::unique_ptr<File>* file, std::string* path, bool* marked);

// Creates the pending file (PendingName) of a file to be called
// `components.back()`, below the folders of `components`, and marks it as
// being written (MarkPendingFile).
IoStatus CreatePendingFile(OutputFolder& folder, std::vector<std::string> components,
                           std::unique_ptr<File>* file, std::string* path, bool* marked);

// Closes `file` and reports what the close said, then gives it its name by
// `name` (OutputFolder::Publish or Rename) only when the close succeeded,
// the file's mark held throughout: its lock belongs to the open file
// description, which a second descriptor keeps open past the close until
// the name is given. So a file waiting for its name between its close and
// its rename is never taken by a clean-up.
IoStatus CloseKeepingMark(File& file, const std::function<IoStatus()>& name);

// How a finished file takes its name: a free numbered one when the name is
// taken (recovered files: nothing at a name is replaced), or the place of
// the regular file at the name (a saved scan, a disk image the user chose
// to replace; the pending file must then lie directly in the folder).
enum class NameTaken { kNumber, kReplace };

// Gives `file`, written whole under `pendingPath` (a path CreateFile
// returned), the name `name` beside it so that the name never stands for
// fewer bytes than were written, power loss included: the data synced and
// the file closed, each result checked, only then the rename (the file's
// mark held until it; CloseKeepingMark), then the folder synced. A name of
// the pending form is refused with EINVAL for kReplace (the user chose it)
// and changed for kNumber (FinishedName). On a failure the pending file is
// removed (an older file at `name` stays as it was) and the status names
// the step that failed; a failed folder sync comes after the rename and
// leaves the named file.
// `*path` is set to the file's new path once it has it.
IoStatus CommitFile(OutputFolder& folder, std::unique_ptr<File> file, const std::string& pendingPath,
                    const std::string& name, NameTaken taken, std::string* path);

// The folder part of `path` ("." without a slash) and the last name.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace qx::platform
