// RecoverFile: deleted files of FAT and ext4 images come back with the
// bytes of the originals, in device sectors and in file-system blocks; on
// hand-made places over known bytes: holes, cuts at the size, places that
// end early or point outside the image, unreadable sectors, a full or
// failing destination, pause, cancel and progress.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/file/fault_injecting_file_system.h"
#include "platform/text/text_codec.h"
#include "session/progress_context.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/carved_content_check.h"
#include "storage/model/first_block_check.h"
#include "storage/model/scanner_rezult.h"
#include "tests/storage/fsscan/fs_fixtures.h"
#include "tests/storage/fsscan/raw_image.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

std::string ErrorOf(const CAbstractFile& file) { return Utf16ToUtf8(file.errorText); }

// The place in file-system blocks, when its sectors fall on whole blocks.
std::optional<CAbstractFilePlace> ToBlocks(const CAbstractFilePlace& place, const CAbstractFileSystem& fs) {
  CAbstractFilePlace blocks = place;
  blocks.unit = FileSystemBlocks;
  const uint64_t sector = fs.SectorSize(), block = fs.blockSize;
  for (FileExtent& extent : blocks.extents) {
    if (extent.length * sector % block) return std::nullopt;
    extent.length = extent.length * sector / block;
    if (extent.start == kHoleStart) continue;
    const uint64_t bytes = extent.start * sector - fs.fsOffset;
    if (bytes % block) return std::nullopt;
    extent.start = bytes / block;
  }
  return blocks;
}

struct ImageCase {
  const char* name;
  std::function<std::string()> image;
  uint32_t sectorSize;
  std::function<std::vector<std::string>()> deleted;  // the deleted files' contents
};

std::vector<std::string> FatDeleted() {
  std::vector<std::string> contents;
  for (const FatSample& sample : FatSamples())
    if (FatSampleDeleted(sample)) contents.push_back(ContentOf(sample));
  return contents;
}

const ImageCase kImageCases[] = {
    {"Fat12",
     [] {
       return FatImage({12, 4 * kMiB, 512});
     },
     512, FatDeleted},
    {"Fat16",
     [] {
       return FatImage({16, 24 * kMiB, 512});
     },
     512, FatDeleted},
    {"Fat32",
     [] {
       return FatImage({32, 48 * kMiB, 512});
     },
     512, FatDeleted},
    {"Fat16Sector4096",
     [] {
       return FatImage({16, 64 * kMiB, 4096});
     },
     4096, FatDeleted},
    {"Ext4", Ext4Image, 512,
     [] {
       return std::vector<std::string>{Ext4Files()[0].content, Ext4Files()[1].content,
                                       Ext4Files()[2].content};
     }},
};

class RecoverDeletedFiles : public ::testing::TestWithParam<ImageCase> {};

TEST_P(RecoverDeletedFiles, CopiesMatchTheOriginalsInBothUnits) {
  const std::string image = GetParam().image();
  ASSERT_FALSE(image.empty()) << "fixture could not be made";
  auto opened = OpenImage(image, 0, GetParam().sectorSize);
  ASSERT_TRUE(opened->fs) << opened->error;
  CAbstractFileSystem& fs = *opened->fs;
  auto files = QuickScanAll(fs);
  TempDir out;
  int n = 0;
  for (const std::string& original : GetParam().deleted()) {
    CAbstractFile* found = nullptr;
    for (const auto& file : files)
      if (file->size == original.size()) found = file.get();
    ASSERT_NE(found, nullptr) << "no deleted file of " << original.size() << " bytes";
    const std::string sectors = out.File("s" + std::to_string(n));
    ASSERT_TRUE(fs.RecoverFile(found, sectors, nullptr)) << ErrorOf(*found);
    EXPECT_EQ(found->errorText, u"");
    EXPECT_EQ(Md5OfFile(sectors), Md5Hex(original)) << PathOf(*found);

    std::optional<CAbstractFilePlace> blocks = ToBlocks(*found->place, fs);
    ASSERT_TRUE(blocks) << PathOf(*found);
    found->SetPlace(std::make_unique<CAbstractFilePlace>(*blocks));
    const std::string inBlocks = out.File("b" + std::to_string(n++));
    ASSERT_TRUE(fs.RecoverFile(found, inBlocks, nullptr)) << ErrorOf(*found);
    EXPECT_EQ(Md5OfFile(inBlocks), Md5Hex(original)) << PathOf(*found) << " in blocks";
  }
}

INSTANTIATE_TEST_SUITE_P(Images, RecoverDeletedFiles, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- hand-made places over known bytes ----

constexpr uint64_t kImageBytes = 4 * kMiB;

struct PlaceCase {
  const char* name;
  uint32_t sectorSize;
  std::vector<FileExtent> extents;
  uint64_t size;
  uint64_t expectedLength;  // bytes of the target
  const char* errorSays;    // "" when the copy is whole
};

const PlaceCase kPlaceCases[] = {
    {"OneSectorCutAtSize", 512, {{10, 1}}, 300, 300, ""},
    {"ThousandBytesOfOneBigSector", 4096, {{3, 1}}, 1000, 1000, ""},
    {"ThreeHundredUnits", 512, {{0, 300}}, 300 * 512, 300 * 512, ""},
    {"HoleBetweenExtents", 512, {{10, 2}, {kHoleStart, 3}, {100, 1}}, 6 * 512 - 100, 6 * 512 - 100, ""},
    {"HoleAtTheEnd", 512, {{10, 1}, {kHoleStart, 4}}, 5 * 512, 5 * 512, ""},
    {"OnlyAHole", 512, {{kHoleStart, 8}}, 4000, 4000, ""},
    {"ExtentLongerThanTheFile", 512, {{0, 4000}}, 1000, 1000, ""},
    {"ExtentsEndBeforeTheSize", 512, {{20, 1}}, 2000, 512, "only 512 of 2000 bytes could be located"},
    {"ExtentPastTheImageEnd",
     512,
     {{kImageBytes / 512 + 10, 2}},
     1024,
     1024,
     "Read data error, block: 8202 count: 2"},
    {"StartThatOverflows", 512, {{UINT64_MAX - 2, 2}}, 1024, 1024, "Read data error"},
    // Data whose place is unknown is zeros in the target where later data
    // follows, and is not written at the end; either way the copy is partial.
    {"MissingDataBetweenExtents",
     512,
     {{10, 1}, {kMissingStart, 2}, {100, 1}},
     4 * 512,
     4 * 512,
     "only 1024 of 2048 bytes could be located"},
    {"MissingDataAtTheEnd",
     512,
     {{10, 1}, {kMissingStart, 3}},
     1800,
     512,
     "only 512 of 1800 bytes could be located"},
    {"LengthThatOverflows", 512, {{0, UINT64_MAX}}, 5000, 5000, ""},
    {"LargeFileInChunks", 512, {{1, 5000}, {6000, 1000}}, 6000 * 512, 6000 * 512, ""},
    {"NeighbouringExtentsReadAsOne",
     512,
     {{5, 1}, {6, 1}, {7, 2}, {kHoleStart, 1}, {kHoleStart, 2}, {12, 1}, {13, 3000}},
     3008 * 512 - 7,
     3008 * 512 - 7,
     ""},
};

class RecoverPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(RecoverPlaces, TargetHoldsTheExtentsCutAtTheSize) {
  const PlaceCase& c = GetParam();
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 7, c.sectorSize);
  ASSERT_TRUE(raw->fs);
  auto file = MakePlacedFile(u"\\a.bin", c.extents, c.size);
  const std::string target = dir.File("a.bin");
  ASSERT_TRUE(raw->fs->RecoverFile(file.get(), target, nullptr)) << ErrorOf(*file);
  std::string expected;
  const uint64_t unit = c.sectorSize;
  for (const FileExtent& extent : c.extents) {
    if (expected.size() >= c.expectedLength) break;
    const bool readable = !HasNoPlace(extent) && extent.start < kImageBytes / unit;
    const uint64_t want = std::min<uint64_t>(extent.length > kImageBytes ? kImageBytes : extent.length * unit,
                                             c.expectedLength - expected.size());
    expected += readable ? raw->bytes.substr(extent.start * unit, want) : std::string(want, '\0');
  }
  expected.resize(c.expectedLength);
  const std::string got = ReadFile(target);
  EXPECT_EQ(got.size(), c.expectedLength);
  EXPECT_TRUE(got == expected) << "content differs";
  if (*c.errorSays)
    EXPECT_NE(ErrorOf(*file).find(c.errorSays), std::string::npos) << ErrorOf(*file);
  else
    EXPECT_EQ(ErrorOf(*file), "");
}

INSTANTIATE_TEST_SUITE_P(Places, RecoverPlaces, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An image whose size is not a multiple of 512 ends inside its last sector:
// a file whose bytes all lie before that end reads and recovers whole, in
// sectors and in file-system blocks; one that goes past it reads as a short
// count up to the end (and fails past it) and recovers with the missing
// sector reported and zeroed, the rest intact.
struct CutImageCase {
  const char* name;
  uint8_t unit;
  uint64_t size;
  bool whole;  // every byte of the file lies before the image's end
};

constexpr uint64_t kCutImageBytes = 64 * 1024 - 200;  // its last sector holds 312 bytes
constexpr uint64_t kLastSector = kCutImageBytes / 512;
constexpr uint64_t kCutFileStart = kLastSector - 9;  // ten sectors, the last one cut short

const CutImageCase kCutImageCases[] = {
    {"EndsBeforeTheImageInSectors", DeviceSectors, 9 * 512 + 312, true},
    {"EndsBeforeTheImageInBlocks", FileSystemBlocks, 9 * 512 + 312, true},
    {"EndsAtAnOddByteBeforeTheImage", DeviceSectors, 9 * 512 + 17, true},
    {"GoesPastTheImageInSectors", DeviceSectors, 10 * 512, false},
    {"GoesPastTheImageInBlocks", FileSystemBlocks, 10 * 512, false},
};

class ImageEndingInsideASector : public ::testing::TestWithParam<CutImageCase> {};

TEST_P(ImageEndingInsideASector, BytesBeforeTheEndAreReadAndRecovered) {
  const CutImageCase& c = GetParam();
  TempDir dir;
  auto raw = MakeRawImage(dir.File("cut.img"), kCutImageBytes, 31);
  ASSERT_TRUE(raw->fs);
  ASSERT_EQ(raw->bytes.size() % 512, 312u);
  auto file = MakePlacedFile(u"\\tail.bin", {{kCutFileStart, 10}}, c.size, c.unit);
  const std::string onImage = raw->bytes.substr(kCutFileStart * 512);  // the file's bytes the image holds
  const uint64_t present = std::min<uint64_t>(c.size, onImage.size());

  // The whole file in one request, in 1 MiB pieces as the preview reads,
  // and an unaligned request across the image's end.
  std::string buffer(c.size + 64, '\x55');
  EXPECT_EQ(raw->fs->ReadFileData(*file, 0, buffer.data(), 1u << 20), static_cast<int32_t>(present));
  EXPECT_TRUE(buffer.substr(0, present) == onImage.substr(0, present));
  EXPECT_EQ(buffer.substr(present), std::string(c.size + 64 - present, '\x55')) << "wrote past the bytes it returned";
  const uint64_t from = 8 * 512 + 100;
  std::string tail(2048, '\x55');
  EXPECT_EQ(raw->fs->ReadFileData(*file, from, tail.data(), 2048), static_cast<int32_t>(present - from));
  EXPECT_TRUE(tail.substr(0, present - from) == onImage.substr(from, present - from));
  if (!c.whole) {
    // Past the image's end nothing is read: the request fails as an
    // unreadable one does.
    EXPECT_EQ(raw->fs->ReadFileData(*file, present, tail.data(), 100), -1);
  }

  // A file the image holds whole carries the checks a scan takes of a found
  // file's bytes; the copy compares them.
  if (c.whole)
    ASSERT_TRUE(TakeFoundFileChecks(*file, [&](uint64_t offset, uint8_t* into, size_t length) {
      if (offset + length > present) return false;
      std::memcpy(into, onImage.data() + offset, length);
      return true;
    }));
  const std::string target = dir.File("tail.bin");
  ASSERT_TRUE(raw->fs->RecoverFile(file.get(), target, nullptr)) << ErrorOf(*file);
  const std::string got = ReadFile(target);
  ASSERT_EQ(got.size(), c.size);
  if (c.whole) {
    EXPECT_TRUE(got == onImage.substr(0, c.size)) << "content differs";
    EXPECT_EQ(ErrorOf(*file), "");
  } else {
    // The sector the image cuts short is lost as an unreadable one is; the
    // nine before it are whole.
    EXPECT_TRUE(got.substr(0, 9 * 512) == onImage.substr(0, 9 * 512)) << "content differs";
    EXPECT_EQ(got.substr(9 * 512), std::string(512, '\0'));
    EXPECT_NE(ErrorOf(*file).find("Read data error, block: " + std::to_string(kLastSector) + " count: 1"),
              std::string::npos)
        << ErrorOf(*file);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageEndingInsideASector, ::testing::ValuesIn(kCutImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoverFile, UnreadableSectorsCostOnlyThemselvesAndAreReported) {
  TempDir dir;
  platform::FaultInjectingFileSystem faults;
  const std::string path = dir.File("raw.img");
  auto raw = MakeRawImage(path, kImageBytes, 8, 512, faults);
  ASSERT_TRUE(raw->fs);
  // One bad sector inside the second MiB: only that sector is lost, not
  // the 128-sector piece around it.
  faults.FailReads(path, kMiB + 5000, 100);
  auto file = MakePlacedFile(u"\\big.bin", {{0, kImageBytes / 512}}, kImageBytes);
  const std::string target = dir.File("big.bin");
  ASSERT_TRUE(raw->fs->RecoverFile(file.get(), target, nullptr));
  EXPECT_NE(ErrorOf(*file).find("Read data error, block: 2057 count: 1"), std::string::npos)
      << ErrorOf(*file);
  EXPECT_NE(ErrorOf(*file).find("; 512 unreadable byte(s)"), std::string::npos) << ErrorOf(*file);
  std::string expected = raw->bytes;
  std::fill(expected.begin() + kMiB + 9 * 512, expected.begin() + kMiB + 10 * 512, '\0');
  const std::string got = ReadFile(target);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

struct WriteFault {
  const char* name;
  int error;
  const char* says;
};

class RecoverWriteFailure : public ::testing::TestWithParam<WriteFault> {};

TEST_P(RecoverWriteFailure, FailsTheFileWithTheReason) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 10);
  ASSERT_TRUE(raw->fs);
  platform::FaultInjectingFileSystem targets;
  targets.FailWritesAfter(100000, GetParam().error);
  raw->fs->SetTargetFileSystem(targets);
  auto file = MakePlacedFile(u"\\a.bin", {{0, 2000}, {3000, 2000}}, 4000 * 512);
  EXPECT_FALSE(raw->fs->RecoverFile(file.get(), dir.File("a.bin"), nullptr));
  EXPECT_NE(ErrorOf(*file).find(std::string("Error: write error: ") + GetParam().says), std::string::npos)
      << ErrorOf(*file);
  EXPECT_LE(FileSize(dir.File("a.bin")), 100000);
}

INSTANTIATE_TEST_SUITE_P(Errors, RecoverWriteFailure,
                         ::testing::Values(WriteFault{"DiskFull", ENOSPC, "No space left on device"},
                                           WriteFault{"IoError", EIO, "Input/output error"},
                                           WriteFault{"FileTooLarge", EFBIG, "File too large"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoverFile, ExistingTargetIsKeptOrReplacedAsAsked) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 11);
  ASSERT_TRUE(raw->fs);
  auto file = MakePlacedFile(u"\\a.bin", {{0, 1}}, 512);
  const std::string target = dir.File("a.bin");
  WriteFile(target, "someone's file");
  EXPECT_FALSE(raw->fs->RecoverFile(file.get(), target, nullptr, ExistingTarget::kKeep));
  EXPECT_NE(ErrorOf(*file).find("File exists"), std::string::npos) << ErrorOf(*file);
  EXPECT_EQ(ReadFile(target), "someone's file");
  EXPECT_TRUE(raw->fs->RecoverFile(file.get(), target, nullptr, ExistingTarget::kReplace));
  EXPECT_EQ(ReadFile(target), raw->bytes.substr(0, 512));
}

TEST(RecoverFile, FileWithoutPlace) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), 64 * 1024, 12);
  ASSERT_TRUE(raw->fs);
  CAbstractFile empty;
  empty.SetPath(u"\\empty.txt");
  EXPECT_TRUE(raw->fs->RecoverFile(&empty, dir.File("empty.txt"), nullptr));
  EXPECT_EQ(FileSize(dir.File("empty.txt")), 0);
  CAbstractFile lost;
  lost.SetPath(u"\\lost.txt");
  lost.size = 10;
  EXPECT_FALSE(raw->fs->RecoverFile(&lost, dir.File("lost.txt"), nullptr));
  EXPECT_NE(ErrorOf(lost).find("Error: "), std::string::npos);
  EXPECT_FALSE(raw->fs->RecoverFile(nullptr, dir.File("x"), nullptr));
}

// ---- pause, cancel, progress ----

class RecordingSink : public ProgressSink {
 public:
  void SetPos(int percent) override {
    std::lock_guard<std::mutex> lock(mutex);
    positions.push_back(percent);
  }
  void SetText(const std::u16string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(Utf16ToUtf8(text));
  }
  void EnableCancel() override {}
  void DisableCancel() override {}
  void Marquee() override {}
  std::mutex mutex;
  std::vector<int> positions;
  std::vector<std::string> texts;
};

TEST(RecoverFile, WaitsWhilePausedAndResumes) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 13);
  ASSERT_TRUE(raw->fs);
  auto file = MakePlacedFile(u"\\a.bin", {{0, 4096}}, 4096 * 512);
  CScannerRezult result;
  result.paused = 1;
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread copier([&] {
    ok = raw->fs->RecoverFile(file.get(), dir.File("a.bin"), &result);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(result.currentFileDone.load(), 0u);
  result.paused = 0;
  copier.join();
  EXPECT_TRUE(ok) << ErrorOf(*file);
  EXPECT_EQ(result.currentFileDone.load(), file->size);
  EXPECT_EQ(Md5OfFile(dir.File("a.bin")), Md5Hex(raw->bytes.substr(0, file->size)));
}

struct CancelCase {
  const char* name;
  bool byDialog;  // the progress dialog terminates (else the file system's cancel request)
};

class RecoverCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(RecoverCancel, CancelWhilePausedEndsTheCopy) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 14);
  ASSERT_TRUE(raw->fs);
  auto file = MakePlacedFile(u"\\a.bin", {{0, 4096}}, 4096 * 512);
  CScannerRezult result;
  result.paused = 1;
  UPWorkerContext context;
  ScopedProgressContext current(&context);
  bool ok = true;
  std::thread copier([&] { ok = raw->fs->RecoverFile(file.get(), dir.File("a.bin"), &result); });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  if (GetParam().byDialog)
    context.terminating = true;
  else
    raw->fs->cancelRequested = 1;
  copier.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(ErrorOf(*file), "Error: canceled by user");
}

INSTANTIATE_TEST_SUITE_P(Requests, RecoverCancel,
                         ::testing::Values(CancelCase{"FileSystemCancel", false},
                                           CancelCase{"DialogTerminates", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoverFile, ProgressWithAResultGoesToTheCountersAndTheStatusLine) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 15);
  ASSERT_TRUE(raw->fs);
  auto file = MakePlacedFile(u"\\a.bin", {{0, 6000}}, 6000 * 512);
  CScannerRezult result;
  result.filesToRecover = 1;
  result.bytesToRecover = file->size;
  RecordingSink sink;
  UPWorkerContext context;
  context.dialog = &sink;
  ScopedProgressContext current(&context);
  ASSERT_TRUE(raw->fs->RecoverFile(file.get(), dir.File("a.bin"), &result));
  EXPECT_EQ(result.bytesRecovered.load(), file->size);
  EXPECT_EQ(result.currentFileSize.load(), file->size);
  ASSERT_FALSE(sink.texts.empty());
  EXPECT_EQ(sink.texts[0], "Recovered 0 files of 1 (1 MB of 2.93 MB). 0 error(s).");
  ASSERT_FALSE(sink.positions.empty());
  EXPECT_TRUE(std::is_sorted(sink.positions.begin(), sink.positions.end()));
  EXPECT_EQ(sink.positions.back(), 100);
}

TEST(RecoverFile, ProgressWithoutAResultIsTheFilesPercentage) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 16);
  ASSERT_TRUE(raw->fs);
  auto file = MakePlacedFile(u"\\a.bin", {{0, 8000}}, 8000 * 512);
  RecordingSink sink;
  UPWorkerContext context;
  context.dialog = &sink;
  ScopedProgressContext current(&context);
  ASSERT_TRUE(raw->fs->RecoverFile(file.get(), dir.File("a.bin"), nullptr));
  ASSERT_GE(sink.positions.size(), 3u);
  EXPECT_EQ(sink.positions.front(), 0);
  EXPECT_EQ(sink.positions.back(), 100);
  EXPECT_TRUE(std::is_sorted(sink.positions.begin(), sink.positions.end()));
}

// A carved file's copy against the checks the scan took of its bytes: the
// same bytes are written whole; other bytes in its first block, or only
// further in (files of one format share their first kilobytes), fail it with
// the reason and leave nothing of them; a carved file without checks is
// written and its row says that nothing could be compared; a file of a
// file-system walk needs none.
TEST(RecoverFile, ACarvedFileIsComparedWithTheChecksTakenWhenItWasFound) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("disk.img"), 256 * 1024, 41);
  ASSERT_TRUE(raw->fs);
  constexpr uint64_t kStart = 16, kSize = 150 * 1024 + 77;
  const std::string onDisk = raw->bytes.substr(kStart * 512, kSize);
  struct Case {
    const char* what;
    int64_t changedAt;  // where the bytes the scan saw differ from the disk's now; -1: nowhere
    bool checked;       // whether the scan took checks
    uint8_t group;
    const char* error;  // what the row says; "" for nothing
  };
  const uint8_t reconstructed = static_cast<uint8_t>(FoundFileGroup::Reconstructed);
  // A byte of a sample in the middle of the file.
  const auto inASample = static_cast<int64_t>(CarvedCheckRangesOf(kSize).at(8).begin + 10);
  ASSERT_GT(inASample, 4096);
  const Case cases[] = {
      {"the same bytes", -1, true, reconstructed, ""},
      {"other bytes in the first block", 300, true, reconstructed,
       "the disk holds other bytes here now than when the scan found this file"},
      {"other bytes past the first 4 KiB only", inASample, true, reconstructed,
       "the disk holds other bytes here now than when the scan found this file"},
      {"other bytes in the last block only", kSize - 1, true, reconstructed,
       "the disk holds other bytes here now than when the scan found this file"},
      {"a carved file without checks", -1, false, reconstructed,
       "unverified: the scan holds no check of the file's bytes"},
      {"a file of a file-system walk", -1, false, static_cast<uint8_t>(FoundFileGroup::Existing), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = MakePlacedFile(u"\\Documents\\docx\\file000000.docx", {{kStart, (kSize + 511) / 512}}, kSize,
                               FileSystemBlocks);
    file->group = c.group;
    std::string seen = onDisk;
    if (c.changedAt >= 0) seen[static_cast<size_t>(c.changedAt)] ^= 0x20;
    if (c.checked)
      ASSERT_TRUE(TakeFoundFileChecks(*file, [&](uint64_t offset, uint8_t* into, size_t length) {
        std::memcpy(into, seen.data() + offset, length);
        return true;
      }));
    const std::string target = dir.File(std::string(c.what) + ".docx");
    const bool written = raw->fs->RecoverFile(file.get(), target, nullptr);
    if (std::string(c.error).find("other bytes") == std::string::npos) {
      ASSERT_TRUE(written) << ErrorOf(*file);
      EXPECT_TRUE(ReadFile(target) == onDisk);
    } else {
      EXPECT_FALSE(written);
      EXPECT_EQ(ReadFile(target), "") << "bytes of another file were left";
    }
    if (std::string(c.error).empty())
      EXPECT_EQ(ErrorOf(*file), "");
    else
      EXPECT_NE(ErrorOf(*file).find(c.error), std::string::npos) << ErrorOf(*file);
  }
}

}  // namespace
}  // namespace qx::test
