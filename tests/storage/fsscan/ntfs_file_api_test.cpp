// NTFS files whose bytes their runs do not hold as they are: compressed data
// (LZNT1) and data kept inside the file record (resident). The quick scan
// lists them, live and deleted, and reading or recovering them gives the
// original bytes through the file system; a compressed file whose runs are
// gone comes back as "partial" with the count. Needs root and FUSE
// (ntfs-3g), skipped with the reason elsewhere.
#include <gtest/gtest.h>

#include <map>

#include "common/byte_order.h"
#include "storage/model/abstract_file.h"
#include "tests/storage/fsscan/fs_fixtures.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

struct Expected {
  const char* path;
  std::string content;
  bool deleted;
};

std::vector<Expected> ExpectedFiles() {
  return {{"/Packed/squeezed.txt", NtfsCompressibleContent(), true},
          {"/Packed/kept.txt", NtfsCompressibleContent().substr(0, 150000), false},
          {"/note.txt", NtfsResidentNoteContent(), false},
          {"/gone.txt", NtfsResidentGoneContent(), true}};
}

std::map<std::string, const CAbstractFile*> ByPath(const std::vector<std::unique_ptr<CAbstractFile>>& files) {
  std::map<std::string, const CAbstractFile*> byPath;
  for (const auto& file : files) byPath[PathOf(*file)] = file.get();
  return byPath;
}

TEST(NtfsThroughFileSystem, CompressedAndResidentFilesAreListedAndReadAsTheirOriginals) {
  std::string image;
  QX_REQUIRE_FIXTURE(NtfsCompressedImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  auto files = QuickScanAll(fs, /*includeExisting=*/true);
  auto byPath = ByPath(files);
  for (const Expected& e : ExpectedFiles()) {
    SCOPED_TRACE(e.path);
    ASSERT_TRUE(byPath.count(e.path));
    const CAbstractFile& file = *byPath[e.path];
    EXPECT_EQ(file.size, e.content.size());
    EXPECT_EQ(file.deleted, e.deleted ? 1 : 0);
    EXPECT_NE(file.condition, ConditionIncomplete);
    std::string whole(file.size, '\0');
    ASSERT_EQ(fs.ReadFileData(file, 0, whole.data(), static_cast<uint32_t>(whole.size())),
              static_cast<int32_t>(whole.size()));
    EXPECT_EQ(Md5Hex(whole), Md5Hex(e.content));
    // A range across a compression unit's end (64 KiB), as the hex view asks.
    if (file.size > 70000) {
      std::string piece(5000, '\0');
      ASSERT_EQ(fs.ReadFileData(file, 63000, piece.data(), 5000), 5000);
      EXPECT_EQ(piece, e.content.substr(63000, 5000));
    }
  }
  // Deleted files only, as on a mounted volume: the two deleted ones are there.
  auto deletedOnly = ByPath(QuickScanAll(fs));
  EXPECT_TRUE(deletedOnly.count("/Packed/squeezed.txt"));
  EXPECT_TRUE(deletedOnly.count("/gone.txt"));
  EXPECT_FALSE(deletedOnly.count("/note.txt"));
}

TEST(NtfsThroughFileSystem, ARecordReusedSinceTheScanIsNotReadAsTheFile) {
  std::string image;
  QX_REQUIRE_FIXTURE(NtfsCompressedImage(image));
  auto opened = OpenImage(image);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  auto files = QuickScanAll(fs, true);
  CAbstractFile* note = nullptr;
  for (auto& file : files)
    if (PathOf(*file) == "/note.txt") note = file.get();
  ASSERT_NE(note, nullptr);
  const CVarObj* sequence = note->FindAttribute(MetadataSequence);
  ASSERT_NE(sequence, nullptr);
  // The record now carries another sequence number: another file lives there.
  note->attributes->Set(MetadataSequence, CVarObj::MakeU32(static_cast<uint32_t>(sequence->value + 1)));
  char byte = 0;
  EXPECT_EQ(fs.ReadFileData(*note, 0, &byte, 1), -1);
  TempDir out;
  EXPECT_FALSE(fs.RecoverFile(note, out.Path() + "/note.txt", nullptr));
  EXPECT_NE(note->errorText.find(u"another file"), std::u16string::npos);
}

struct Row {
  std::string result;
  std::string target;
  std::string error;
};

std::map<std::string, Row> RecoverRows(const CommandResult& run) {
  std::map<std::string, Row> rows;
  auto table = SplitTsv(run.out);
  for (size_t i = 1; i < table.size(); ++i) {
    table[i].resize(5);
    std::string path = table[i][0];
    for (char& c : path)
      if (c == '\\') c = '/';
    rows[path] = {table[i][2], table[i][3], table[i][4]};
  }
  return rows;
}

TEST(NtfsThroughFileSystem, RecoverGivesTheOriginalBytes) {
  std::string image;
  QX_REQUIRE_FIXTURE(NtfsCompressedImage(image));
  TempDir out;
  CommandResult run = RunQxscan(QXSCAN_PATH, {"recover", image, "--out", out.Path(), "--path", "/[!$]*"});
  ASSERT_TRUE(run.Ok()) << run.Describe() << run.out;
  auto rows = RecoverRows(run);
  for (const Expected& e : ExpectedFiles()) {
    SCOPED_TRACE(e.path);
    ASSERT_TRUE(rows.count(e.path)) << run.out;
    EXPECT_EQ(rows[e.path].result, "recovered") << rows[e.path].error;
    EXPECT_EQ(Md5OfFile(rows[e.path].target), Md5Hex(e.content));
  }
}

// The file record of metadata address `address` in an NTFS image: its byte
// offset, found through the boot sector's MFT cluster (the records of a
// small fresh volume lie in the MFT's first run).
uint64_t FileRecordOffset(const std::string& bytes, uint64_t address) {
  const auto* boot = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint64_t clusterBytes = uint64_t{LoadLe16(boot + 11)} * boot[13];
  return LoadLe64(boot + 0x30) * clusterBytes + address * 1024;
}

// Ends the run list of the record's unnamed $DATA attribute before its first
// run: the runs of the compressed data are gone.
bool DropDataRuns(std::string& bytes, uint64_t address) {
  const uint64_t record = FileRecordOffset(bytes, address);
  if (record + 1024 > bytes.size() || bytes.compare(record, 4, "FILE") != 0) return false;
  auto* r = reinterpret_cast<uint8_t*>(bytes.data() + record);
  for (uint32_t at = LoadLe16(r + 0x14); at + 0x48 < 1024;) {
    const uint32_t type = LoadLe32(r + at), length = LoadLe32(r + at + 4);
    if (type == 0xFFFFFFFF || length == 0) return false;
    if (type == 0x80 && r[at + 8] == 1 && r[at + 9] == 0) {
      r[at + LoadLe16(r + at + 0x20)] = 0;
      return true;
    }
    at += length;
  }
  return false;
}

TEST(NtfsThroughFileSystem, ACompressedFileWhoseRunsAreGoneIsPartialWithTheCount) {
  std::string image;
  QX_REQUIRE_FIXTURE(NtfsCompressedImage(image));
  uint64_t address = 0;
  {
    auto opened = OpenImage(image);
    ASSERT_TRUE(opened->fs) << opened->error;
    for (const auto& file : QuickScanAll(*opened->fs))
      if (PathOf(*file) == "/Packed/squeezed.txt") address = file->FindAttribute(MetadataAddress)->value;
  }
  ASSERT_NE(address, 0u);
  TempDir work;
  std::string bytes = ReadFile(image);
  ASSERT_TRUE(DropDataRuns(bytes, address));
  const std::string damaged = work.Path() + "/damaged.img";
  WriteFile(damaged, bytes);

  CommandResult run =
      RunQxscan(QXSCAN_PATH, {"recover", damaged, "--out", work.Path() + "/out", "--deleted-only"});
  EXPECT_EQ(run.exitCode, 1) << run.Describe() << run.out;
  auto rows = RecoverRows(run);
  ASSERT_TRUE(rows.count("/Packed/squeezed.txt")) << run.out;
  const Row& squeezed = rows["/Packed/squeezed.txt"];
  EXPECT_EQ(squeezed.result, "partial");
  EXPECT_NE(squeezed.error.find("could not give back 200000 byte(s)"), std::string::npos) << squeezed.error;
  // The resident file beside it is whole.
  ASSERT_TRUE(rows.count("/gone.txt"));
  EXPECT_EQ(rows["/gone.txt"].result, "recovered");
  EXPECT_EQ(Md5OfFile(rows["/gone.txt"].target), Md5Hex(NtfsResidentGoneContent()));
}

}  // namespace
}  // namespace qx::test
