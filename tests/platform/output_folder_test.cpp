// OutputFolder: files are only ever created new below the folder opened
// once; links, devices, FIFOs and earlier files at a name are left alone.
#include "platform/file/output_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
  IoStatus status;
  EXPECT_EQ(CreateWith(*out, {"Docs", "b.txt"}, "x", &status), "");
  EXPECT_EQ(status.error(), ENOTDIR) << status.message();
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

}  // namespace
}  // namespace qx::platform
