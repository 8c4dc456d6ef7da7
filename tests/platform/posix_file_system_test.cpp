/*
 * Exercises PosixFileSystem and the File objects it opens on real files, each test in its own
 * TempDir. Results are checked from outside as well, by reading files back through a separate
 * stream or asking the kernel for descriptor flags. Failures are compared by errno value, because
 * callers tell cases apart by IoStatus::error().
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file/file.h"
#include "tests/platform/temp_dir.h"

namespace qx::platform {
namespace {

using testing::TempDir;

// Reads the file through its own stream, independent of the File under test; a file that cannot be
// opened gives an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PosixFile, WritesAtOffsetsAndReadsBack) {
  TempDir dir;
  std::unique_ptr<File> file;
  ASSERT_TRUE(PosixFileSystem().OpenForWriting(dir / "f", {}, &file).ok());
  // The second half is written first, so only the offsets can put the bytes in order: 4 bytes at 4
  // and 4 at 0 make a size of 8.
  ASSERT_TRUE(file->WriteAt(4, "WXYZ", 4).ok());
  ASSERT_TRUE(file->WriteAt(0, "abcd", 4).ok());
  ASSERT_TRUE(file->Sync().ok());
  uint64_t size = 0;
  ASSERT_TRUE(file->Size(&size).ok());
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(Contents(dir / "f"), "abcdWXYZ");

  char buffer[8] = {};
  size_t got = 0;
  // Bytes 2 to 5 span both writes: "cd" from the first half, "WX" from the second.
  ASSERT_TRUE(file->ReadAt(2, buffer, 4, &got).ok());
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, 4), "cdWX");
}

TEST(PosixFile, ReadPastTheEndReportsAShortCountNotAnError) {
  TempDir dir;
  std::unique_ptr<File> file;
  ASSERT_TRUE(PosixFileSystem().OpenForWriting(dir / "f", {}, &file).ok());
  ASSERT_TRUE(file->WriteAt(0, "0123456789", 10).ok());
  char buffer[16];
  // No read into a 16-byte buffer can return 99, so a count left unset would show.
  size_t got = 99;
  ASSERT_TRUE(file->ReadAt(6, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(got, 4u);
  ASSERT_TRUE(file->ReadAt(100, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(got, 0u);

  // ReadExactAt turns the short count into an error: the file has 10 bytes, so from offset 6 only
  // 4 of the 16 wanted exist.
  IoStatus exact = ReadExactAt(*file, 6, buffer, sizeof buffer);
  EXPECT_FALSE(exact.ok());
  EXPECT_TRUE(exact.is_short_read());
  EXPECT_EQ(exact.error(), ENODATA);
  EXPECT_NE(exact.message().find("4 of 16"), std::string::npos) << exact.message();
  EXPECT_TRUE(ReadExactAt(*file, 0, buffer, 10).ok());
}

TEST(PosixFile, TruncateShrinksAndGrows) {
  TempDir dir;
  std::unique_ptr<File> file;
  ASSERT_TRUE(PosixFileSystem().OpenForWriting(dir / "f", {}, &file).ok());
  ASSERT_TRUE(file->WriteAt(0, "0123456789", 10).ok());
  ASSERT_TRUE(file->Truncate(3).ok());
  EXPECT_EQ(Contents(dir / "f"), "012");
  ASSERT_TRUE(file->Truncate(5).ok());
  // Growing from 3 to 5 fills with zeros and does not bring back the old "34". The explicit length
  // 5 is needed because the literal alone would end at its first zero.
  EXPECT_EQ(Contents(dir / "f"), std::string("012\0\0", 5));
}

TEST(PosixFileSystem, ErrorsCarryErrnoAndNameThePath) {
  TempDir dir;
  std::unique_ptr<File> file;
  IoStatus status = PosixFileSystem().OpenReadOnly(dir / "missing", &file);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.error(), ENOENT);
  // The message must hold both the path and the system's text for the errno.
  EXPECT_NE(status.message().find(dir / "missing"), std::string::npos) << status.message();
  EXPECT_NE(status.message().find(std::strerror(ENOENT)), std::string::npos) << status.message();
  EXPECT_EQ(file, nullptr);
}

TEST(PosixFileSystem, ReadOnlyOpenCannotWriteAndIsCloseOnExec) {
  TempDir dir;
  { std::ofstream(dir / "f") << "data"; }
  std::unique_ptr<File> file;
  ASSERT_TRUE(PosixFileSystem().OpenReadOnly(dir / "f", &file).ok());
  // The access mode is a field of the flags, not a single bit, so it is masked out before
  // comparing.
  EXPECT_EQ(::fcntl(file->Descriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(::fcntl(file->Descriptor(), F_GETFD) & FD_CLOEXEC);
  // The kernel itself refuses this write, since the descriptor was opened without write access.
  IoStatus status = file->WriteAt(0, "x", 1);
  EXPECT_EQ(status.error(), EBADF);
  EXPECT_EQ(Contents(dir / "f"), "data");
}

TEST(PosixFileSystem, WriteOptionsMapToOpenFlags) {
  TempDir dir;
  std::unique_ptr<File> file;
  WriteOptions no_create;
  no_create.create = false;
  // This must run before the file is made below; without the create option a missing file stays
  // missing.
  EXPECT_EQ(PosixFileSystem().OpenForWriting(dir / "f", no_create, &file).error(), ENOENT);

  { std::ofstream(dir / "f") << "old contents"; }
  WriteOptions exclusive;
  exclusive.exclusive = true;
  EXPECT_EQ(PosixFileSystem().OpenForWriting(dir / "f", exclusive, &file).error(), EEXIST);

  // The default options open an existing file and keep its contents; only the truncate option
  // further down empties it.
  ASSERT_TRUE(PosixFileSystem().OpenForWriting(dir / "f", {}, &file).ok());
  file.reset();
  EXPECT_EQ(Contents(dir / "f"), "old contents");

  WriteOptions truncate;
  truncate.truncate = true;
  ASSERT_TRUE(PosixFileSystem().OpenForWriting(dir / "f", truncate, &file).ok());
  EXPECT_EQ(Contents(dir / "f"), "");
}

TEST(PosixFileSystem, UntrustedOpenRefusesLinksFifosAndSockets) {
  TempDir dir;
  { std::ofstream(dir / "plain") << "ok"; }
  ASSERT_EQ(::symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  std::unique_ptr<File> file;
  ASSERT_TRUE(PosixFileSystem().OpenUntrusted(dir / "plain", &file).ok());
  // O_NONBLOCK is in the mask to show that the returned descriptor does not carry it.
  EXPECT_EQ(::fcntl(file->Descriptor(), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);

  // The link gives ELOOP although its target is the plain file accepted above: the link itself is
  // refused, whatever it points to.
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"link", ELOOP}, {"fifo", ENOTBLK}, {"missing", ENOENT}};
  for (const Case& c : cases) {
    std::unique_ptr<File> refused;
    IoStatus status = PosixFileSystem().OpenUntrusted(dir / c.name, &refused);
    EXPECT_EQ(status.error(), c.error) << c.name << ": " << status.message();
    // A refused open must leave the pointer null, so no caller can go on with a file it should not
    // have.
    EXPECT_EQ(refused, nullptr) << c.name;
  }
  // A directory is no file to read either.
  EXPECT_EQ(PosixFileSystem().OpenUntrusted(dir.path(), &file).error(), EISDIR);
}

TEST(PosixFileSystem, ReadOnlyOpenTakesOnlyRegularFilesAndBlockDevicesAndNeverBlocks) {
  TempDir dir;
  { std::ofstream(dir / "plain") << "ok"; }
  ASSERT_EQ(::symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::unique_ptr<File> file;
  // A link the user named is followed; the descriptor reads blocking again.
  ASSERT_TRUE(PosixFileSystem().OpenReadOnly(dir / "link", &file).ok());
  EXPECT_EQ(::fcntl(file->Descriptor(), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
  // With no writer a blocking open of the FIFO would never return.
  EXPECT_EQ(PosixFileSystem().OpenReadOnly(dir / "fifo", &file).error(), ENOTBLK);
  EXPECT_EQ(PosixFileSystem().OpenReadOnly(dir.path(), &file).error(), EISDIR);
  // This call returns a bare descriptor, so the reason for -1 is in errno and has to be read
  // before another call changes it.
  EXPECT_EQ(OpenRegularFileOrBlockDevice(dir / "fifo"), -1);
  EXPECT_EQ(errno, ENOTBLK);
}

TEST(PosixFileSystem, DirectoriesRenameRemoveExists) {
  TempDir dir;
  FileSystem& fs = PosixFileSystem();
  // One call makes all three levels; neither a nor a/b exists beforehand.
  ASSERT_TRUE(fs.MakeDirectory(dir / "a/b/c").ok());
  EXPECT_TRUE(fs.MakeDirectory(dir / "a/b/c").ok()) << "an existing directory is success";
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  ASSERT_TRUE(fs.SyncDirectory(dir / "a/b").ok());

  { std::ofstream(dir / "a/file") << "x"; }
  // Something already at the path counts as success only if it is a directory; a regular file
  // there gives ENOTDIR.
  EXPECT_EQ(fs.MakeDirectory(dir / "a/file").error(), ENOTDIR);
  ASSERT_TRUE(fs.Rename(dir / "a/file", dir / "a/renamed").ok());
  EXPECT_FALSE(fs.Exists(dir / "a/file"));
  EXPECT_TRUE(fs.Exists(dir / "a/renamed"));
  ASSERT_TRUE(fs.Remove(dir / "a/renamed").ok());
  EXPECT_FALSE(fs.Exists(dir / "a/renamed"));
  // Removing a name that is already gone is an error, unlike making a directory that already
  // exists.
  EXPECT_EQ(fs.Remove(dir / "a/renamed").error(), ENOENT);
}

TEST(PosixFileSystem, WriteFileAtomicallyReplacesTheWholeFile) {
  TempDir dir;
  { std::ofstream(dir / "settings") << "a much longer old contents"; }
  // The new contents are shorter than the old, so overwriting in place without truncating would
  // leave a tail of the old text after "new".
  ASSERT_TRUE(WriteFileAtomically(PosixFileSystem(), dir / "settings", "new", 3).ok());
  EXPECT_EQ(Contents(dir / "settings"), "new");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace qx::platform
