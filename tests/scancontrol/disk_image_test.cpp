// The disk-image worker over an image of known bytes: a complete copy, the
// map of unreadable ranges written as zeros, a full destination, a disk
// that drops writes without an error, a cancel; and the checks before it
// (the 4 GiB FAT rule, free space, targets that must not be replaced, the
// proposed name) and the hand-over of a path to the running program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/file/fault_injecting_file_system.h"
#include "platform/file/output_folder.h"
#include "platform/text/text_codec.h"
#include "scancontrol/imaging/create_disk_image.h"
#include "scancontrol/imaging/hand_over.h"
#include "scancontrol/imaging/image_checks.h"
#include "storage/disks/disk.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/part.h"
#include "storage/model/saved_scan.h"
#include "tests/scancontrol/session_frame.h"
#include "tests/storage/fsscan/raw_image.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// 4194304 bytes, or 8192 sectors of 512. The sector numbers the tests make unreadable must stay
// below that, and one expected message below spells the byte count out.
constexpr size_t kImageBytes = 4 << 20;

// A file system that loses writes past `keep` bytes of a file and says
// nothing: the image must still not be called complete.
class ForgetfulFileSystem final : public platform::FileSystem {
 public:
  explicit ForgetfulFileSystem(uint64_t keep) : keep_(keep) {}
  platform::IoStatus OpenReadOnly(const std::string& p, std::unique_ptr<platform::File>* f) override {
    return base_.OpenReadOnly(p, f);
  }
  // A file opened here comes back inside a Forgetful, as do those made through OpenOutputFolder,
  // so neither way of writing gets past the limit. When the open fails, `f` is left as it was.
  platform::IoStatus OpenForWriting(const std::string& p, const platform::WriteOptions& o,
                                    std::unique_ptr<platform::File>* f) override {
    std::unique_ptr<platform::File> real;
    platform::IoStatus status = base_.OpenForWriting(p, o, &real);
    if (status.ok()) *f = std::make_unique<Forgetful>(std::move(real), keep_);
    return status;
  }
  platform::IoStatus OpenUntrusted(const std::string& p, std::unique_ptr<platform::File>* f) override {
    return base_.OpenUntrusted(p, f);
  }
  platform::IoStatus Rename(const std::string& a, const std::string& b) override {
    return base_.Rename(a, b);
  }
  platform::IoStatus Remove(const std::string& p) override { return base_.Remove(p); }
  bool Exists(const std::string& p) override { return base_.Exists(p); }
  platform::IoStatus MakeDirectory(const std::string& p, unsigned mode) override {
    return base_.MakeDirectory(p, mode);
  }
  platform::IoStatus SyncDirectory(const std::string& p) override { return base_.SyncDirectory(p); }
  platform::IoStatus Status(const std::string& p, struct stat* st) override { return base_.Status(p, st); }
  platform::IoStatus LinkStatus(const std::string& p, struct stat* st) override {
    return base_.LinkStatus(p, st);
  }
  platform::IoStatus OpenDirectory(const std::string& p, std::unique_ptr<platform::Directory>* d) override {
    return base_.OpenDirectory(p, d);
  }
  platform::IoStatus RemoveDirectory(const std::string& p) override { return base_.RemoveDirectory(p); }
  platform::IoStatus OpenOutputFolder(const std::string& p,
                                      std::unique_ptr<platform::OutputFolder>* f) override {
    std::unique_ptr<platform::OutputFolder> real;
    platform::IoStatus status = base_.OpenOutputFolder(p, &real);
    if (status.ok()) *f = std::make_unique<ForgetfulFolder>(std::move(real), keep_);
    return status;
  }

 private:
  class Forgetful final : public platform::File {
   public:
    Forgetful(std::unique_ptr<platform::File> real, uint64_t keep) : real_(std::move(real)), keep_(keep) {}
    platform::IoStatus ReadAt(uint64_t o, void* b, size_t n, size_t* r) override {
      return real_->ReadAt(o, b, n, r);
    }
    // A dropped write answers with success. With keep_ at 1048576, 4096 bytes at offset 1048000
    // are cut to the first 576, and a write starting at 1048576 or later does not reach the file
    // at all. The early return also keeps `keep_ - o` from wrapping below zero.
    platform::IoStatus WriteAt(uint64_t o, const void* d, size_t n) override {
      if (o >= keep_) return platform::IoStatus();
      return real_->WriteAt(o, d, std::min<uint64_t>(n, keep_ - o));
    }
    platform::IoStatus Sync() override { return real_->Sync(); }
    platform::IoStatus SyncData() override { return real_->SyncData(); }
    platform::IoStatus Close() override { return real_->Close(); }
    // Gives the real length, so a caller that asks can see the loss that the writes kept quiet
    // about.
    platform::IoStatus Size(uint64_t* s) override { return real_->Size(s); }
    // Capped like the writes: otherwise growing the file to its full size would hide what was
    // dropped behind a right-looking length.
    platform::IoStatus Truncate(uint64_t s) override { return real_->Truncate(std::min(s, keep_)); }
    // The real descriptor: whatever is done on it directly is not held to keep_.
    int Descriptor() const override { return real_->Descriptor(); }
    const std::string& Path() const override { return real_->Path(); }

   private:
    std::unique_ptr<platform::File> real_;
    uint64_t keep_;
  };
  class ForgetfulFolder final : public platform::OutputFolder {
   public:
    ForgetfulFolder(std::unique_ptr<platform::OutputFolder> real, uint64_t keep)
        : real_(std::move(real)), keep_(keep) {}
    platform::IoStatus CreateFile(const std::vector<std::string>& c, std::unique_ptr<platform::File>* f,
                                  std::string* p) override {
      std::unique_ptr<platform::File> file;
      platform::IoStatus status = real_->CreateFile(c, &file, p);
      if (status.ok()) *f = std::make_unique<Forgetful>(std::move(file), keep_);
      return status;
    }
    platform::IoStatus Kind(const std::string& n, platform::EntryKind* k) override {
      return real_->Kind(n, k);
    }
    platform::IoStatus Rename(const std::string& a, const std::string& b) override {
      return real_->Rename(a, b);
    }
    platform::IoStatus Publish(const std::string& a, const std::string& n, std::string* p) override {
      return real_->Publish(a, n, p);
    }
    // `f` is passed on as it is, wrapper and all, so the real folder can use a Forgetful only
    // through the platform::File interface, Descriptor() included.
    platform::IoStatus MarkBeingWritten(platform::File& f, const std::string& p) override {
      return real_->MarkBeingWritten(f, p);
    }
    platform::IoStatus RemoveAbandoned(const std::function<bool(const std::string&)>& o,
                                       std::vector<std::string>* r) override {
      return real_->RemoveAbandoned(o, r);
    }
    platform::IoStatus RemoveAbandonedBeside(const std::string& p,
                                             const std::function<bool(const std::string&)>& o,
                                             std::vector<std::string>* r) override {
      return real_->RemoveAbandonedBeside(p, o, r);
    }
    platform::IoStatus Remove(const std::string& p) override { return real_->Remove(p); }
    platform::IoStatus Sync() override { return real_->Sync(); }
    platform::IoStatus SyncFolderAt(const std::string& p) override { return real_->SyncFolderAt(p); }
    platform::IoStatus OpenFileSystemSync(std::unique_ptr<platform::FileSystemSync>* s) override {
      return real_->OpenFileSystemSync(s);
    }
    platform::IoStatus FreeBytes(uint64_t* b) override { return real_->FreeBytes(b); }
    platform::IoStatus Usable() override { return real_->Usable(); }
    const std::string& Path() const override { return real_->Path(); }
    int Descriptor() const override { return real_->Descriptor(); }

   private:
    std::unique_ptr<platform::OutputFolder> real_;
    uint64_t keep_;
  };
  // Not owned: PosixFileSystem() returns a reference, and the calls end up there.
  platform::FileSystem& base_ = platform::PosixFileSystem();
  uint64_t keep_;
};

// Cancels the dialog at the first progress above 0.
class CancellingSink final : public ProgressSink {
 public:
  explicit CancellingSink(UPWorkerContext& context) : context_(context) {}
  // Sets the flag from inside the worker's own progress call, so the cancel needs no second thread
  // and no timing. Progress of 0 is passed over so that the copy has got somewhere first.
  void SetPos(int percent) override {
    if (percent > 0) context_.terminating = true;
  }
  void SetText(const std::u16string&) override {}
  void EnableCancel() override { cancelEnabled = true; }
  void DisableCancel() override {}
  void Marquee() override {}
  bool cancelEnabled = false;

 private:
  UPWorkerContext& context_;
};

// One imaging job with its source, target and answer. The members are built in the order they
// stand in, and that order matters: `dir` gives the others their paths, and `sourceFiles` must
// exist before `raw` is opened through it and until `raw` is gone.
struct ImageRun {
  TempDir dir{"qx-image"};
  platform::FaultInjectingFileSystem sourceFiles;
  // Opened through sourceFiles, so the read faults a test sets up afterwards strike the worker's
  // reads of the source.
  std::unique_ptr<RawImage> raw = MakeRawImage(dir.File("source.img"), kImageBytes, 17, 512, sourceFiles);
  std::string out = dir.MakeSubdir("out") + "/disk.dmg";
  DiskImageRequest request;
  bool answer = false;

  // `frame`: the window the dialog would hand the worker (null: none).
  void Run(MainFrameState* frame = nullptr) {
    // The worker is called directly and has returned by the time `answer` is set, so the tests
    // read its results from `request` without waiting.
    request.fileSystem = raw->fs.get();
    request.sourceName = u"Data";
    request.path = out;
    UPWorkerContext context;
    context.parameter = &request;
    context.frame = frame;
    answer = CreateDiskImageThread(&context);
  }
  void RunCancelled(MainFrameState* frame) {
    request.fileSystem = raw->fs.get();
    request.path = out;
    UPWorkerContext context;
    context.parameter = &request;
    context.frame = frame;
    // The sink needs the context and the context the sink, so `dialog` is set once both exist.
    CancellingSink cancelling(context);
    context.dialog = &cancelling;
    answer = CreateDiskImageThread(&context);
    // A user could not press a cancel button that was never enabled.
    EXPECT_TRUE(cancelling.cancelEnabled);
  }
  // Hidden names are listed too, so a pending file left behind shows up. The order is whatever the
  // folder gives, which does not matter while one name at most is expected.
  std::vector<std::string> FilesInOut() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(out).parent_path()))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST(CreateDiskImageThread, CopiesTheSourceWholeAndTellsTheTray) {
  // The worker tells the window it was handed, not TheMainFrame(): the one
  // made last (the global) is another window, whose cancel request stands.
  SessionFrame frame;
  SessionFrame other;
  // A worker that looked at the global window would take this for a cancel of its own run.
  other.recoveryCancelRequested = 1;
  ImageRun run;
  ASSERT_TRUE(run.raw->fs);
  run.Run(&frame);
  EXPECT_TRUE(run.answer) << Utf16ToUtf8(run.request.error);
  EXPECT_EQ(run.request.imageBytes, kImageBytes);
  EXPECT_TRUE(run.request.unreadable.empty());
  EXPECT_EQ(ReadFile(run.out), run.raw->bytes);
  EXPECT_EQ(run.FilesInOut(), std::vector<std::string>{"disk.dmg"});
  frame.Queue().Pump();
  // Notices wait in the queue until it is pumped. Both queues are pumped, or the empty list of
  // `other` would prove nothing.
  other.Queue().Pump();
  EXPECT_EQ(frame.trayNotices,
            std::vector<std::string>{
                "Image creation complete: Quarnex successfully created a disk image for Data."});
  EXPECT_TRUE(other.trayNotices.empty());
}

TEST(CreateDiskImageThread, UnreadableRangesAreZerosNamedInTheMap) {
  ImageRun run;
  ASSERT_TRUE(run.raw->fs);
  // Only the sectors that fail are lost, not the 128-sector piece around
  // them; failed sectors that touch are one range.
  run.sourceFiles.FailReads(run.raw->path, 200 * 512, 512);
  // One hundred bytes inside sector 3000 cost that whole sector. With the first byte of sector
  // 3001 failing as well, the two make one range of 1024 bytes, while sector 3100 stands apart.
  run.sourceFiles.FailReads(run.raw->path, 3000 * 512 + 7, 100);
  run.sourceFiles.FailReads(run.raw->path, 3001 * 512, 1);
  run.sourceFiles.FailReads(run.raw->path, 3100 * 512, 1);
  // 110 bad sectors across two pieces cost 110 sectors.
  run.sourceFiles.FailReads(run.raw->path, 5100 * 512, 110 * 512);
  run.Run();
  ASSERT_TRUE(run.answer) << Utf16ToUtf8(run.request.error);
  // Offsets and lengths come in whole sectors. The last range, sectors 5100 to 5209, crosses from
  // one 128-sector piece into the next at 5120, with 20 sectors before and 90 after, and still has
  // to come out as one.
  const std::vector<UnreadableRange> expected = {{200 * 512, 200 * 512, 512},
                                                 {3000 * 512, 3000 * 512, 2 * 512},
                                                 {3100 * 512, 3100 * 512, 512},
                                                 {5100 * 512, 5100 * 512, 110 * 512}};
  EXPECT_EQ(run.request.unreadable, expected);
  std::string image = ReadFile(run.out);
  ASSERT_EQ(image.size(), kImageBytes);
  // The source's own bytes with just the expected ranges blanked, so the comparison also catches
  // good sectors that were zeroed or shifted.
  std::string wanted = run.raw->bytes;
  for (const UnreadableRange& range : expected)
    wanted.replace(range.imageOffset, range.length, range.length, '\0');
  // Compared as a bool: EXPECT_EQ would print both 4 MiB strings on a mismatch.
  EXPECT_TRUE(image == wanted);
}

TEST(CreateDiskImageThread, RetriesOfAFailedPieceAreBoundedInTime) {
  ImageRun run;
  ASSERT_TRUE(run.raw->fs);
  // Reads of a failing disk that each take a while: the sector-by-sector
  // retry of the failed piece stops at its time bound and gives up the
  // rest of the piece, so the image ends in bounded time.
  run.raw->fs->retryBudget = std::chrono::milliseconds(100);
  // At 20 ms a read, the 100 ms allow about five single sectors, and sector 1000 is the 105th of
  // its piece, over two seconds in.
  run.sourceFiles.SlowReads(std::chrono::milliseconds(20));
  run.sourceFiles.FailReads(run.raw->path, 1000 * 512, 512);
  run.Run();
  ASSERT_TRUE(run.answer) << Utf16ToUtf8(run.request.error);
  ASSERT_EQ(run.request.unreadable.size(), 1u);
  const UnreadableRange& lost = run.request.unreadable[0];
  // The bad sector's piece is sectors 896 to 1023: the sectors the bound
  // left unread before the bad one are lost with it, to the piece's end,
  // and nothing outside the piece.
  EXPECT_GE(lost.imageOffset, 896u * 512);
  // Had the retry reached the bad sector, the range would start exactly there; an earlier start
  // shows that the time bound ended it. A slower machine only moves the start nearer to sector
  // 896.
  EXPECT_LT(lost.imageOffset, 1000u * 512);
  EXPECT_EQ(lost.imageOffset + lost.length, 1024u * 512);
}

TEST(CreateDiskImageThread, NoImageIsLeftWhenItIsNotWhole) {
  struct Case {
    const char* name;
    // A function and not an object, so each case gets a fresh file system with its faults not yet
    // used up.
    std::unique_ptr<platform::FileSystem> (*target)();
    const char* says;
  };
  const Case cases[] = {
      {"disk full",
       [] {
         auto faulty = std::make_unique<platform::FaultInjectingFileSystem>();
         faulty->FailWritesAfter(1 << 20, ENOSPC);
         // Converted to the base type here because a lambda turns into the function pointer in
         // Case only when the return types are the same.
         return std::unique_ptr<platform::FileSystem>(std::move(faulty));
       },
       "No space left on device"},
      {"writes lost without an error",
       [] { return std::unique_ptr<platform::FileSystem>(std::make_unique<ForgetfulFileSystem>(1 << 20)); },
       "the image holds 1048576 of 4194304 bytes"},
      {"the sync fails",
       [] {
         auto faulty = std::make_unique<platform::FaultInjectingFileSystem>();
         faulty->FailSyncs(EIO);
         return std::unique_ptr<platform::FileSystem>(std::move(faulty));
       },
       "the destination reported an error while the file was finished: Input/output error"},
      {"the close fails",
       [] {
         auto faulty = std::make_unique<platform::FaultInjectingFileSystem>();
         // close() can be the first call to report that data was not stored, so its failure counts
         // as much as that of a sync.
         faulty->FailCloses(EIO);
         return std::unique_ptr<platform::FileSystem>(std::move(faulty));
       },
       "the destination reported an error while the file was finished: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageRun run;
    ASSERT_TRUE(run.raw->fs);
    // The target exists beforehand, so each case also shows that a failed run leaves the older
    // file's bytes alone.
    WriteFile(run.out, "an older image the user chose to replace");
    std::unique_ptr<platform::FileSystem> target = c.target();
    // Only the target side is swapped; the source is still read through run.sourceFiles.
    run.raw->fs->SetTargetFileSystem(*target);
    run.Run();
    EXPECT_FALSE(run.answer);
    EXPECT_NE(Utf16ToUtf8(run.request.error).find(c.says), std::string::npos)
        << Utf16ToUtf8(run.request.error);
    EXPECT_EQ(ReadFile(run.out), "an older image the user chose to replace");
    EXPECT_EQ(run.FilesInOut(), std::vector<std::string>{"disk.dmg"});
  }
}

TEST(CreateDiskImageThread, AnOlderImageGivesWayOnlyToANewOneOnTheDisk) {
  ImageRun run;
  ASSERT_TRUE(run.raw->fs);
  WriteFile(run.out, "an older image the user chose to replace");
  platform::FaultInjectingFileSystem target;
  run.raw->fs->SetTargetFileSystem(target);
  run.Run();
  ASSERT_TRUE(run.answer) << Utf16ToUtf8(run.request.error);
  EXPECT_EQ(ReadFile(run.out), run.raw->bytes);
  // The new image's bytes were synced before it took the name, and the
  // folder after.
  using Kind = platform::FaultInjectingFileSystem::Event::Kind;
  std::string pending;
  // Each index ends up at the last event of its sort. One that never came stays 0 and fails the
  // strict comparison it stands on the right of.
  size_t lastWrite = 0, sync = 0, rename = 0, folderSync = 0;
  const auto events = target.Events();
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    // The image is first written under a name of its own; the path last written to is the one the
    // sync and the rename have to be about.
    if (e.kind == Kind::kWrite) pending = e.path, lastWrite = i;
    if (e.kind == Kind::kSync && e.path == pending) sync = i;
    if (e.kind == Kind::kRename && e.path == pending && e.new_path == run.out) rename = i;
    if (e.kind == Kind::kSyncDirectory && e.path == fs::path(run.out).parent_path().string()) folderSync = i;
  }
  ASSERT_FALSE(pending.empty());
  EXPECT_LT(lastWrite, sync);
  EXPECT_LT(sync, rename);
  EXPECT_LT(rename, folderSync);
}

TEST(CreateDiskImageThread, CancelLeavesNoFile) {
  SessionFrame frame;
  ImageRun run;
  ASSERT_TRUE(run.raw->fs);
  run.RunCancelled(&frame);
  EXPECT_FALSE(run.answer);
  EXPECT_TRUE(run.request.cancelled);
  EXPECT_EQ(frame.recoveryCancelRequested.load(), 1);
  EXPECT_TRUE(run.FilesInOut().empty());
  // Pumped first, so that a notice still waiting would be seen.
  frame.Queue().Pump();
  EXPECT_TRUE(frame.trayNotices.empty());
}

TEST(CreateDiskImage, TellsWhatCameOfTheCommand) {
  ImageRun run;
  ASSERT_TRUE(run.raw->fs);
  SessionFrame frame;
  EXPECT_EQ(CreateDiskImage(frame, run.out).result, DiskImageResult::kSourceGone);
  CPart part;  // selected, reading through the raw image's file system
  frame.SelectPartition(&part, u"Data", kImageBytes, run.raw->fs.get());
  EXPECT_EQ(CreateDiskImage(frame, run.dir.File("gone/x.dmg")).result, DiskImageResult::kDestinationGone);
  EXPECT_EQ(frame.dialogs.back().title, "Please Wait..");
  EXPECT_TRUE(frame.dialogs.back().cancelAllowed);
  const DiskImageOutcome made = CreateDiskImage(frame, run.out);
  EXPECT_EQ(made.result, DiskImageResult::kCreated) << Utf16ToUtf8(made.error);
  EXPECT_EQ(made.imageBytes, kImageBytes);
  EXPECT_EQ(ReadFile(run.out), run.raw->bytes);
  // The frame was given a pointer to `part`, which is destroyed before the frame is, so the
  // selection is cleared first.
  frame.SelectPartition(nullptr, {}, 0, nullptr);
}

// An injectable file-system type and free space, so the rules need no FAT
// volume of their own.
uint64_t FatType(const std::string&) { return kMsdosSuperMagic; }
uint64_t Ext4Type(const std::string&) { return 0xEF53; }
// So much that free space never decides a case.
uint64_t Plenty(const std::string&) { return UINT64_MAX; }
uint64_t FiveGiB(const std::string&) { return 5ull << 30; }

TEST(CheckImageDestination, Rules) {
  ImageRun run;
  ASSERT_TRUE(run.raw->fs);
  const std::string folder = fs::path(run.out).parent_path();
  // These entries are real because the probes replace only the type and the free space; whether a
  // path is a folder, a link or a FIFO has to come from the disk.
  fs::create_directory(folder + "/a folder.dmg");
  fs::create_symlink(run.raw->path, folder + "/link.dmg");
  ASSERT_EQ(mkfifo((folder + "/fifo.dmg").c_str(), 0600), 0);
  WriteFile(folder + "/old.dmg", "old");
  struct Case {
    const char* name;
    uint64_t bytes;
    std::string path;
    ImageDestinationProbes probes;
    ImageDestinationVerdict verdict;
  };
  const uint64_t k4GiB = 1ull << 32;
  // FAT keeps a file's size in 32 bits, so 4294967295 bytes is the largest file and 4294967296 is
  // one too many. Space is tested at its edge in the same way: 5 GiB fit into 5 GiB free and one
  // byte more does not, both on a type where the FAT rule cannot answer first.
  const Case cases[] = {
      {"below 4 GiB on FAT", k4GiB - 1, run.out, {FatType, Plenty}, ImageDestinationVerdict::kAccepted},
      {"exactly 4 GiB on FAT", k4GiB, run.out, {FatType, Plenty}, ImageDestinationVerdict::kFatTooSmall},
      {"4 GiB elsewhere", k4GiB, run.out, {Ext4Type, Plenty}, ImageDestinationVerdict::kAccepted},
      {"not enough space",
       (5ull << 30) + 1,
       run.out,
       {Ext4Type, FiveGiB},
       ImageDestinationVerdict::kNotEnoughSpace},
      {"just enough space", 5ull << 30, run.out, {Ext4Type, FiveGiB}, ImageDestinationVerdict::kAccepted},
      {"an older image is replaced",
       10,
       folder + "/old.dmg",
       {Ext4Type, Plenty},
       ImageDestinationVerdict::kAccepted},
      {"a folder", 10, folder + "/a folder.dmg", {Ext4Type, Plenty}, ImageDestinationVerdict::kUnusable},
      {"a link", 10, folder + "/link.dmg", {Ext4Type, Plenty}, ImageDestinationVerdict::kUnusable},
      {"a FIFO", 10, folder + "/fifo.dmg", {Ext4Type, Plenty}, ImageDestinationVerdict::kUnusable},
      {"a missing folder", 10, folder + "/no/x.dmg", {Ext4Type, Plenty}, ImageDestinationVerdict::kUnusable},
      {"the source itself", 10, run.raw->path, {Ext4Type, Plenty}, ImageDestinationVerdict::kOnSource},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckImageDestination(*run.raw->fs, c.bytes, c.path, c.probes).verdict, c.verdict) << c.name;
}

TEST(ProposedImage, NameIsTheDisplayNameMadeSafe) {
  CDisk disk;
  CPart part;
  part.disk = &disk;
  part.label = u"Partition";
  struct Case {
    std::u16string display;
    std::string name;
  };
  // The characters / : < > ? " * and | are dropped rather than replaced, and the space between
  // words stays, so `Da/ta: <Disk>?` becomes `Data Disk`.
  const Case cases[] = {
      {u"Data", "Data.dmg"},
      {u"Da/ta: <Disk>?", "Data Disk.dmg"},
      {u"\"Photos\" *2024|", "Photos 2024.dmg"},
  };
  for (const Case& c : cases) {
    part.displayName = c.display;
    EXPECT_EQ(Utf16ToUtf8(ProposedImageName(part)), c.name);
  }
  part.displayName = u"Data";
  // Without an earlier image the documents folder is proposed. With one, only its folder is taken
  // over; the name still comes from the part.
  EXPECT_EQ(ProposedImagePath(part, "", "/home/u/Documents"), "/home/u/Documents/Data.dmg");
  EXPECT_EQ(ProposedImagePath(part, "/media/usb/old.img", "/home/u/Documents"), "/media/usb/Data.dmg");
  part.disk = nullptr;
}

TEST(HandOver, PathTable) {
  struct Case {
    std::string given;
    std::string stripped;
    bool image;
  };
  // One pair of quotes goes, and only when both ends have one: `"/m/half.dmg` keeps its single
  // quote, and quotes inside a name stay. The ending is judged without regard to case and on the
  // last component alone, so `/m/folder.dmg/scan` is no image.
  const Case cases[] = {
      {"\"/m/disk.dmg\"", "/m/disk.dmg", true},
      {"/m/DISK.IMG", "/m/DISK.IMG", true},
      {"/m/a.Raw", "/m/a.Raw", true},
      {"/m/x.dd", "/m/x.dd", true},
      {"/m/cd.iso", "/m/cd.iso", true},
      {"\"/m/say \"hi\".iso\"", "/m/say \"hi\".iso", true},
      {"/m/it's \"quoted\".qxwscan", "/m/it's \"quoted\".qxwscan", false},
      {"\"/m/half.dmg", "\"/m/half.dmg", true},
      {"/m/scan.QXWSCAN", "/m/scan.QXWSCAN", false},
      {"/m/folder.dmg/scan", "/m/folder.dmg/scan", false},
      {"/m/" + std::string(300, 'n') + ".img", "/m/" + std::string(300, 'n') + ".img", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripSurroundingQuotes(c.given), c.stripped) << c.given;
    EXPECT_EQ(IsDiskImagePath(StripSurroundingQuotes(c.given)), c.image) << c.given;
  }
}

TEST(HandOver, ImagesAttachScansLoadOnlyOnTheStartPage) {
  ImageRun run;
  ASSERT_TRUE(run.raw->fs);
  const std::string image = run.dir.File("Card.IMG");
  fs::copy_file(run.raw->path, image);
  CDriveRoute drives;
  SessionFrame frame;
  EXPECT_EQ(OpenHandedOverPath(frame, drives, "\"" + image + "\""), HandOverOutcome::kImageAttached);
  ASSERT_EQ(drives.allDisks.size(), 1u);
  EXPECT_EQ(OpenHandedOverPath(frame, drives, image), HandOverOutcome::kImageAttached);  // already attached
  EXPECT_EQ(drives.allDisks.size(), 1u);
  EXPECT_EQ(OpenHandedOverPath(frame, drives, run.dir.File("missing.iso")),
            HandOverOutcome::kImageNotAttached);

  CScannerRezult scan;
  // No attached disk has this key, so the scan itself loads and the outcome is about the missing
  // disk.
  scan.diskKey = u"not-attached-1";
  scan.AppendFile(std::make_unique<CAbstractFile>());
  const std::string saved = run.dir.File("scan.QXWSCAN");
  ASSERT_TRUE(SaveObjectToFile(scan, saved));
  EXPECT_EQ(OpenHandedOverPath(frame, drives, saved), HandOverOutcome::kDiskOffline);
  // A path without an image ending is tried as a saved scan, and no file of this name was made.
  EXPECT_EQ(OpenHandedOverPath(frame, drives, run.dir.File("notes.txt")), HandOverOutcome::kScanNotLoaded);
  CPart* part = drives.allDisks[0]->wholeDisk.get();
  // With a drive selected and its page shown, the start page is gone, and the same saved scan that
  // was taken up above is now ignored.
  frame.SelectPartition(part, part->GetDisplayName(), part->size, &part->fileSystem);
  frame.SetUiMode(kModeProtection);
  EXPECT_EQ(OpenHandedOverPath(frame, drives, saved), HandOverOutcome::kIgnored);
  frame.SetUiMode(kModeNoDrive);
}

}  // namespace
}  // namespace qx::test
