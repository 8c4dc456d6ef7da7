// OutputFolder: files are only ever created new below the folder opened
// once; links, devices, FIFOs and earlier files at a name are left alone;
// a closed file waiting for its name keeps its mark and is no leftover; no
// finished file bears a pending name.
#include "platform/file/output_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/file/fault_injecting_file_system.h"
#include "tests/platform/temp_dir.h"

namespace qx::platform {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::unique_ptr<OutputFolder> Open(const std::string& path) {
  std::unique_ptr<OutputFolder> folder;
  IoStatus status = PosixFileSystem().OpenOutputFolder(path, &folder);
  EXPECT_TRUE(status.ok()) << status.message();
  return folder;
}

// Creates `components` and writes `text` into the new file; its path.
std::string CreateWith(OutputFolder& folder, const std::vector<std::string>& components,
                       const std::string& text, IoStatus* status = nullptr) {
  std::unique_ptr<File> file;
  std::string path;
  IoStatus created = folder.CreateFile(components, &file, &path);
  if (status) *status = created;
  if (!created.ok()) return {};
  EXPECT_TRUE(file->WriteAt(0, text.data(), text.size()).ok());
  return path;
}

TEST(OutputFolder, MakesFoldersAndNumbersTakenNamesWithoutTouchingThem) {
  TempDir dir;
  auto out = Open(dir.path());
  ASSERT_TRUE(out);
  EXPECT_EQ(CreateWith(*out, {"Pictures", "jpg", "a.jpg"}, "first"), dir / "Pictures/jpg/a.jpg");
  EXPECT_EQ(CreateWith(*out, {"Pictures", "jpg", "a.jpg"}, "second"), dir / "Pictures/jpg/a1.jpg");
  EXPECT_EQ(CreateWith(*out, {"Pictures", "jpg", "a.jpg"}, "third"), dir / "Pictures/jpg/a2.jpg");
  EXPECT_EQ(Contents(dir / "Pictures/jpg/a.jpg"), "first");
  EXPECT_EQ(Contents(dir / "Pictures/jpg/a1.jpg"), "second");
}

// A deleted folder "docs" recovered after a file "docs" (the everyday case
// on NTFS: a folder deleted, a file of its name saved since): the folder
// becomes "docs1", every later file of it lands there, and the file stays.
TEST(OutputFolder, AFolderWhoseNameAFileHoldsIsNumberedLikeAFile) {
  TempDir dir;
  auto out = Open(dir.path());
  ASSERT_TRUE(out);
  EXPECT_EQ(CreateWith(*out, {"docs"}, "the file"), dir / "docs");
  EXPECT_EQ(CreateWith(*out, {"docs", "a.txt"}, "a"), dir / "docs1/a.txt");
  EXPECT_EQ(CreateWith(*out, {"docs", "b.txt"}, "b"), dir / "docs1/b.txt");
  EXPECT_EQ(CreateWith(*out, {"docs", "sub", "c.txt"}, "c"), dir / "docs1/sub/c.txt");
  // "docs1" taken by a file as well: the next number.
  Put(dir / "old", "x");
  EXPECT_EQ(CreateWith(*out, {"old", "d.txt"}, "d"), dir / "old1/d.txt");
  Put(dir / "pair", "x");
  Put(dir / "pair1", "y");
  EXPECT_EQ(CreateWith(*out, {"pair", "e.txt"}, "e"), dir / "pair2/e.txt");
  EXPECT_EQ(Contents(dir / "docs"), "the file");
  EXPECT_EQ(Contents(dir / "pair1"), "y");
  EXPECT_EQ(Contents(dir / "docs1/b.txt"), "b");
}

// Whatever a destination's owner planted at a folder's name (a link to a
// folder elsewhere, to a file, to nothing, a FIFO, a device node) is passed
// over as a file there is: the folder is numbered, all its files land in it,
// the planted entry stays as it was and nothing is written through it.
TEST(OutputFolder, AFolderWhoseNameALinkOrFifoHoldsIsNumbered) {
  TempDir dir, elsewhere;
  Put(elsewhere / "victim", "precious");
  stdfs::create_directories(dir / "out");
  struct Planted {
    const char* name;
    std::function<bool(const std::string&)> plant;
  };
  const std::vector<Planted> cases = {
      {"to-folder", [&](const std::string& at) { return symlink(elsewhere.path().c_str(), at.c_str()) == 0; }},
      {"to-file",
       [&](const std::string& at) { return symlink((elsewhere / "victim").c_str(), at.c_str()) == 0; }},
      {"dangling",
       [&](const std::string& at) { return symlink((elsewhere / "missing").c_str(), at.c_str()) == 0; }},
      {"fifo", [](const std::string& at) { return mkfifo(at.c_str(), 0644) == 0; }},
      {"device",
       [](const std::string& at) {
         return geteuid() == 0 && mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
       }},
  };
  auto out = Open(dir / "out");
  ASSERT_TRUE(out);
  for (const Planted& planted : cases) {
    SCOPED_TRACE(planted.name);
    const std::string at = dir / ("out/" + std::string(planted.name));
    if (!planted.plant(at)) continue;  // a device node needs root
    struct stat before {};
    ASSERT_EQ(lstat(at.c_str(), &before), 0);
    IoStatus status;
    EXPECT_EQ(CreateWith(*out, {planted.name, "a.txt"}, "a", &status), at + "1/a.txt") << status.message();
    EXPECT_EQ(CreateWith(*out, {planted.name, "sub", "b.txt"}, "b", &status), at + "1/sub/b.txt")
        << status.message();
    EXPECT_EQ(Contents(at + "1/a.txt"), "a");
    struct stat after {};
    ASSERT_EQ(lstat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  EXPECT_EQ(Contents(elsewhere / "victim"), "precious");
  EXPECT_FALSE(stdfs::exists(elsewhere / "a.txt"));
  EXPECT_FALSE(stdfs::exists(elsewhere / "sub"));
  EXPECT_FALSE(stdfs::exists(elsewhere / "missing"));
}

// A tmpfs mounted at `path` for one test, unmounted when it ends.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& path) : path_(path) {
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

// A folder below the destination where another file system is mounted (a
// second disk, or the disk being rescued) is passed over as a file at the
// name is: the files land in a numbered folder on the destination's own
// file system, and nothing is written on the mounted one. A folder that
// becomes a mount point after a file was made in it is not entered to name
// or remove that file.
TEST(OutputFolder, AFolderWhereAnotherFileSystemIsMountedIsNumbered) {
  TempDir dir;
  stdfs::create_directories(dir / "out/DOCS");
  stdfs::create_directories(dir / "out/later");
  TmpfsMount docs(dir / "out/DOCS");
  if (!docs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (root needed): " << docs.error();
  auto out = Open(dir / "out");
  ASSERT_TRUE(out);
  IoStatus status;
  EXPECT_EQ(CreateWith(*out, {"DOCS", "a.txt"}, "a", &status), dir / "out/DOCS1/a.txt") << status.message();
  EXPECT_EQ(CreateWith(*out, {"DOCS", "sub", "b.txt"}, "b", &status), dir / "out/DOCS1/sub/b.txt")
      << status.message();
  EXPECT_EQ(Contents(dir / "out/DOCS1/a.txt"), "a");
  EXPECT_TRUE(stdfs::is_empty(dir / "out/DOCS"));

  const std::string pending = CreateWith(*out, {"later", ".c.txt.part"}, "c", &status);
  ASSERT_EQ(pending, dir / "out/later/.c.txt.part") << status.message();
  TmpfsMount later(dir / "out/later");
  ASSERT_TRUE(later.mounted()) << later.error();
  std::string named;
  EXPECT_EQ(out->Publish(pending, "c.txt", &named).error(), EXDEV);
  EXPECT_EQ(out->Remove(pending).error(), EXDEV);
  EXPECT_TRUE(stdfs::is_empty(dir / "out/later"));
}

// Many files of one name each cost one try, not one per file before them;
// the names are the same as numbering from 1 gives, and a number freed
// meanwhile or taken by someone else is never a problem.
TEST(OutputFolder, ManyFilesOfOneNameGetConsecutiveNumbers) {
  TempDir dir;
  auto out = Open(dir.path());
  ASSERT_TRUE(out);
  for (int i = 0; i < 300; ++i) {
    const std::string expected = i == 0 ? "same.bin" : "same" + std::to_string(i) + ".bin";
    ASSERT_EQ(CreateWith(*out, {"f", "same.bin"}, std::to_string(i)), dir / ("f/" + expected)) << i;
  }
  Put(dir / "f/same300.bin", "someone else's");
  EXPECT_EQ(CreateWith(*out, {"f", "same.bin"}, "next"), dir / "f/same301.bin");
  EXPECT_EQ(Contents(dir / "f/same300.bin"), "someone else's");
  EXPECT_EQ(Contents(dir / "f/same17.bin"), "17");
}

TEST(OutputFolder, PlantedEntriesAreNeverOpenedOrFollowed) {
  TempDir dir, elsewhere;
  const std::string victim = elsewhere / "victim";
  Put(victim, "precious");
  stdfs::create_directories(dir / "out/Pictures");
  // A link at the file's name, a link in place of a folder, a FIFO and a
  // character device node at names the copy wants.
  ASSERT_EQ(symlink(victim.c_str(), (dir / "out/Pictures/a.jpg").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "out/Docs").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "out/Pictures/fifo").c_str(), 0644), 0);
  const bool node =
      geteuid() == 0 && mknod((dir / "out/Pictures/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;

  auto out = Open(dir / "out");
  ASSERT_TRUE(out);
  EXPECT_EQ(CreateWith(*out, {"Pictures", "a.jpg"}, "carved"), dir / "out/Pictures/a1.jpg");
  EXPECT_EQ(CreateWith(*out, {"Pictures", "fifo"}, "x"), dir / "out/Pictures/fifo1");
  if (node) {
    EXPECT_EQ(CreateWith(*out, {"Pictures", "null"}, "x"), dir / "out/Pictures/null1");
  }
  // The link in place of a folder is passed over like a file there.
  EXPECT_EQ(CreateWith(*out, {"Docs", "b.txt"}, "x"), dir / "out/Docs1/b.txt");
  EXPECT_EQ(Contents(victim), "precious");
  EXPECT_FALSE(stdfs::exists(elsewhere / "b.txt"));
  // Removal looks names up the same way: a link in the way is not followed.
  EXPECT_FALSE(out->Remove(dir / "out/Docs/victim").ok());
  EXPECT_TRUE(stdfs::exists(victim));
  EXPECT_TRUE(out->Remove(dir / "out/Pictures/a1.jpg").ok());
  EXPECT_FALSE(stdfs::exists(dir / "out/Pictures/a1.jpg"));
}

TEST(OutputFolder, TheFolderOpenedOnceStaysTheDestination) {
  TempDir dir, elsewhere;
  stdfs::create_directories(dir / "out");
  auto out = Open(dir / "out");
  ASSERT_TRUE(out);
  // The destination's path is swapped for a link after it was opened.
  stdfs::rename(dir / "out", dir / "moved");
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "out").c_str()), 0);
  CreateWith(*out, {"a.bin"}, "x");
  EXPECT_TRUE(stdfs::exists(dir / "moved/a.bin"));
  EXPECT_FALSE(stdfs::exists(elsewhere / "a.bin"));
}

TEST(OutputFolder, RefusesNamesThatAreNotOneComponent) {
  TempDir dir;
  auto out = Open(dir.path());
  ASSERT_TRUE(out);
  for (const std::vector<std::string>& components :
       {std::vector<std::string>{}, {".."}, {"a/b"}, {"", "x"}, {"..", "x"}}) {
    IoStatus status;
    CreateWith(*out, components, "x", &status);
    EXPECT_EQ(status.error(), EINVAL) << status.message();
  }
  std::unique_ptr<OutputFolder> missing;
  EXPECT_EQ(PosixFileSystem().OpenOutputFolder(dir / "missing", &missing).error(), ENOENT);
  EXPECT_EQ(PosixFileSystem().OpenOutputFolder("", &missing).error(), ENOENT);
}

TEST(OutputFolder, KindTellsWhatANameIsWithoutFollowingIt) {
  TempDir dir;
  Put(dir / "file", "x");
  stdfs::create_directories(dir / "folder");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  auto out = Open(dir.path());
  ASSERT_TRUE(out);
  const std::pair<const char*, EntryKind> cases[] = {{"file", EntryKind::kRegular},
                                                     {"folder", EntryKind::kFolder},
                                                     {"link", EntryKind::kLink},
                                                     {"fifo", EntryKind::kOther},
                                                     {"none", EntryKind::kMissing}};
  for (const auto& [name, expected] : cases) {
    EntryKind kind{};
    ASSERT_TRUE(out->Kind(name, &kind).ok()) << name;
    EXPECT_EQ(kind, expected) << name;
  }
}

TEST(OutputFolder, FaultInjectingFolderFailsWritesAndRecordsFullPaths) {
  TempDir dir;
  FaultInjectingFileSystem faulty;
  std::unique_ptr<OutputFolder> out;
  ASSERT_TRUE(faulty.OpenOutputFolder(dir.path(), &out).ok());
  faulty.FailWritesAfter(3);
  std::unique_ptr<File> file;
  std::string path;
  ASSERT_TRUE(out->CreateFile({"a.bin"}, &file, &path).ok());
  EXPECT_EQ(file->WriteAt(0, "abcdef", 6).error(), ENOSPC);
  file.reset();
  ASSERT_TRUE(out->Rename("a.bin", "b.bin").ok());
  ASSERT_TRUE(out->Remove("b.bin").ok());
  const auto events = faulty.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].path, dir / "a.bin");
  EXPECT_EQ(events[1].new_path, dir / "b.bin");
  EXPECT_EQ(events[2].path, dir / "b.bin");
}

// A file closed and waiting for its name keeps its mark: a cleaner at work
// in that instant takes the killed run's leftover beside it, never the
// waiting file, which is then named with all its bytes.
TEST(OutputFolder, AWaitingFileKeepsItsMarkFromItsCloseToItsName) {
  TempDir dir;
  auto writer = Open(dir.path());
  auto cleaner = Open(dir.path());
  ASSERT_TRUE(writer && cleaner);
  std::unique_ptr<File> file;
  std::string pending;
  bool marked = false;
  ASSERT_TRUE(CreatePendingFile(*writer, {"sub", "a.bin"}, &file, &pending, &marked).ok());
  ASSERT_TRUE(marked);
  Put(dir / ("sub/" + PendingName("killed.bin")), "left by a killed run");
  ASSERT_TRUE(file->WriteAt(0, "whole", 5).ok());
  ASSERT_TRUE(file->SyncData().ok());

  std::vector<std::string> removed;
  std::string named;
  IoStatus status = CloseKeepingMark(*file, [&] {
    EXPECT_TRUE(cleaner->RemoveAbandonedBeside(dir / "sub/x", IsPendingName, &removed).ok());
    return writer->Publish(pending, "a.bin", &named);
  });
  ASSERT_TRUE(status.ok()) << status.message();
  file.reset();
  EXPECT_EQ(removed, std::vector<std::string>{PendingName("killed.bin")});
  EXPECT_EQ(Contents(named), "whole");
  EXPECT_EQ(named, dir / "sub/a.bin");
}

TEST(OutputFolder, PendingNamesAreTold) {
  for (const std::string& name :
       {PendingName("a.jpg"), NumberedName(PendingName("a.jpg"), 3), PendingName("..")})
    EXPECT_TRUE(IsPendingName(name)) << name;
  // A user's hidden ".part" file, another program's download and the
  // pending names of earlier versions are not ours.
  for (const std::string name : {"a.part", ".part", ".hidden", ".a.part.txt", "a.jpg", ".notes.part",
                                 ".video.mp4.part", ".a.jpg.part", "a.jpg.qxpart", ".qxpart"})
    EXPECT_FALSE(IsPendingName(name)) << name;
}

// The clean-up removes what this program's killed writers left (pending
// names, unlocked) and nothing else: not a live writer's pending file, not
// a user's ".notes.part", another program's ".video.mp4.part" or an earlier
// version's ".part" copy, not a FIFO at a pending name.
TEST(OutputFolder, CleaningTakesOnlyThisProgramsDeadPendingFiles) {
  TempDir dir;
  auto writer = Open(dir.path());
  auto cleaner = Open(dir.path());
  ASSERT_TRUE(writer && cleaner);
  std::unique_ptr<File> live;
  std::string livePath;
  bool marked = false;
  ASSERT_TRUE(CreatePendingFile(*writer, {"live.bin"}, &live, &livePath, &marked).ok());
  EXPECT_TRUE(marked);
  EXPECT_EQ(livePath, dir / PendingName("live.bin"));
  const std::vector<std::string> dead = {PendingName("a.jpg"), NumberedName(PendingName("b.bin"), 2)};
  for (const std::string& name : dead) Put(dir / name, "left by a killed run");
  const std::vector<std::string> others = {".notes.part", ".video.mp4.part", ".c.jpg.part", ".hidden",
                                           "d.jpg.qxpart"};
  for (const std::string& name : others) Put(dir / name, "someone else's");
  ASSERT_EQ(mkfifo((dir / PendingName("fifo")).c_str(), 0644), 0);

  std::vector<std::string> removed;
  ASSERT_TRUE(cleaner->RemoveAbandoned(IsPendingName, &removed).ok());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, dead);
  for (const std::string& name : others) EXPECT_EQ(Contents(dir / name), "someone else's") << name;
  EXPECT_TRUE(stdfs::exists(livePath));
  EXPECT_TRUE(stdfs::is_fifo(dir / PendingName("fifo")));
}

// A cleaner that found a new pending file before its mark holds its lock
// for a moment and then removes it: a lock found held at the mark means the
// file is taken, not that the file system has no locks. A new file is made
// and marked; one taken every time ends in an error that says so.
TEST(OutputFolder, APendingFileFoundLockedAtItsMarkIsMadeAgain) {
  for (const int lockedTimes : {1, 1000}) {
    SCOPED_TRACE(lockedTimes);
    TempDir dir;
    FaultInjectingFileSystem faulty;
    std::vector<int> cleanerLocks;
    faulty.OnCreate([&](const std::string& path) {
      if (static_cast<int>(cleanerLocks.size()) >= lockedTimes) return;
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
      cleanerLocks.push_back(fd);
    });
    std::unique_ptr<OutputFolder> out;
    ASSERT_TRUE(faulty.OpenOutputFolder(dir.path(), &out).ok());
    std::unique_ptr<File> file;
    std::string path;
    bool marked = false;
    IoStatus status = CreatePendingFile(*out, {"sub", "a.bin"}, &file, &path, &marked);
    if (lockedTimes > 1) {
      EXPECT_EQ(status.error(), EWOULDBLOCK);
      EXPECT_NE(status.message().find("taken by another run's cleaning"), std::string::npos)
          << status.message();
      EXPECT_FALSE(file);
      EXPECT_GT(cleanerLocks.size(), 1u);
      EXPECT_LT(cleanerLocks.size(), 100u);
    } else {
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_TRUE(marked);
      EXPECT_EQ(path, dir / ("sub/" + NumberedName(PendingName("a.bin"), 1)));
      // Marked: another description cannot lock it, so no cleaner takes it.
      const int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(probe, 0);
      EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
      EXPECT_EQ(errno, EWOULDBLOCK);
      close(probe);
    }
    for (int fd : cleanerLocks) close(fd);
    // The file the cleaner held (it would have removed it) is a dead
    // leftover now; the marked one is not.
    std::vector<std::string> removed;
    ASSERT_TRUE(out->RemoveAbandonedBeside(dir / "sub/x", IsPendingName, &removed).ok());
    EXPECT_EQ(removed.size(), cleanerLocks.size());
    if (file) EXPECT_TRUE(stdfs::exists(path));
  }
}

// A mark that fails for another reason than "taken" returns the error and
// leaves nothing of what was made for it; "no locks here" is no failure:
// the file is written unmarked.
TEST(OutputFolder, AMarkThatFailsRemovesTheFileItWasMadeFor) {
  struct Case {
    int error;
    bool made;  // the file is kept and written (unmarked)
  };
  for (const Case c : {Case{EIO, false}, Case{EACCES, false}, Case{ENOLCK, true}, Case{EOPNOTSUPP, true}}) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    FaultInjectingFileSystem faulty;
    faulty.FailMarks(c.error);
    std::unique_ptr<OutputFolder> out;
    ASSERT_TRUE(faulty.OpenOutputFolder(dir.path(), &out).ok());
    std::unique_ptr<File> file;
    std::string path;
    bool marked = true;
    IoStatus status = CreatePendingFile(*out, {"sub", "a.bin"}, &file, &path, &marked);
    EXPECT_FALSE(marked);
    EXPECT_EQ(status.ok(), c.made) << status.message();
    EXPECT_EQ(bool(file), c.made);
    if (!c.made) {
      EXPECT_EQ(status.error(), c.error);
    }
    std::vector<std::string> left;
    for (const auto& entry : stdfs::directory_iterator(dir / "sub")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, c.made ? std::vector<std::string>{PendingName("a.bin")} : std::vector<std::string>{});
  }
}

// No finished file bears a pending name, which every later clean-up would
// take for a file left unfinished: a found file called so is given another
// (its leading dot made '_', numbered as any name when taken, numbering
// never leading back to the form), and a name the user chose for a file
// that replaces another (a saved scan, an image) is refused, nothing left.
TEST(OutputFolder, NoFinishedNameHasThePendingForm) {
  TempDir dir;
  auto out = Open(dir.path());
  auto cleaner = Open(dir.path());
  ASSERT_TRUE(out && cleaner);
  struct Case {
    std::string name;
    NameTaken taken;
    std::string named;  // empty: refused
  };
  const Case cases[] = {
      {".holiday.jpg.qxpart", NameTaken::kNumber, "_holiday.jpg.qxpart"},
      {".holiday.jpg.qxpart", NameTaken::kNumber, "_holiday.jpg1.qxpart"},
      {"..qxpart", NameTaken::kNumber, "..qxpart"},
      {"..qxpart", NameTaken::kNumber, "_1.qxpart"},
      {"a.jpg", NameTaken::kNumber, "a.jpg"},
      {".scan.qxwscan.qxpart", NameTaken::kReplace, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> file;
    std::string pending;
    bool marked = false;
    ASSERT_TRUE(CreatePendingFile(*out, {c.name}, &file, &pending, &marked).ok());
    ASSERT_TRUE(file->WriteAt(0, c.named.data(), c.named.size()).ok());
    std::string named;
    IoStatus status = CommitFile(*out, std::move(file), pending, c.name, c.taken, &named);
    EXPECT_FALSE(stdfs::exists(pending));
    if (c.named.empty()) {
      EXPECT_EQ(status.error(), EINVAL) << status.message();
      EXPECT_FALSE(stdfs::exists(dir / c.name));
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(named, dir / c.named);
    EXPECT_EQ(Contents(named), c.named);
  }
  std::vector<std::string> removed;
  ASSERT_TRUE(cleaner->RemoveAbandoned(IsPendingName, &removed).ok());
  EXPECT_TRUE(removed.empty()) << removed.front();
}

// On a file system that can neither rename without replacing nor link,
// the file takes its name by a plain rename once the name is seen free:
// at no moment does an empty file (or anything) stand at the final name
// before the whole file does, and a taken name is still numbered, never
// replaced.
TEST(OutputFolder, WithoutNoReplaceRenameOrLinksNothingStandsAtTheNameBeforeTheFile) {
  TempDir dir;
  std::vector<std::string> seenAtTheName;
  int renames = 0;
  NamingCalls naming = SystemNamingCalls();
  naming.renameNoReplace = [](int, const char*, const char*) {
    errno = EINVAL;
    return -1;
  };
  naming.link = [](int, const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  const NamingCalls system = SystemNamingCalls();
  naming.rename = [&](int folder, const char* from, const char* to) {
    ++renames;
    struct stat there {};
    if (fstatat(folder, to, &there, AT_SYMLINK_NOFOLLOW) == 0)
      seenAtTheName.push_back(std::string(to) + " (" + std::to_string(there.st_size) + " bytes)");
    return system.rename(folder, from, to);
  };
  std::unique_ptr<OutputFolder> out;
  ASSERT_TRUE(OpenPosixOutputFolder(dir.path(), &out, naming).ok());
  Put(dir / "taken.bin", "someone else's");
  for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
           {"a.bin", "a.bin"}, {"a.bin", "a1.bin"}, {"taken.bin", "taken1.bin"}}) {
    SCOPED_TRACE(name);
    const std::string pending = CreateWith(*out, {PendingName(name)}, "whole " + name);
    ASSERT_FALSE(pending.empty());
    std::string named;
    IoStatus status = out->Publish(pending, name, &named);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(named, dir / expected);
    EXPECT_EQ(Contents(named), "whole " + name);
    EXPECT_FALSE(stdfs::exists(pending));
  }
  EXPECT_EQ(renames, 3);
  EXPECT_TRUE(seenAtTheName.empty()) << seenAtTheName.front();
  EXPECT_EQ(Contents(dir / "a.bin"), "whole a.bin");
  EXPECT_EQ(Contents(dir / "taken.bin"), "someone else's");
}

}  // namespace
}  // namespace qx::platform
