// ReadFileData and ReadBlocks over known bytes: any range of a found file
// with holes and several extents, cut at its size; short reads are -1.
#include <gtest/gtest.h>

#include "tests/storage/fsscan/raw_image.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// 2048 sectors of 512 bytes, numbered 0 to 2047; the extents meant to be readable end well before
// that.
constexpr size_t kImageBytes = 1 << 20;

struct RangeCase {
  const char* name;
  uint64_t offset;
  uint32_t length;
};

// Extents: 16 sectors, a 4-sector hole, 20 sectors; 300 bytes short of the end.
const std::vector<FileExtent> kExtents = {{10, 16}, {kHoleStart, 4}, {100, 20}};
// The extents cover 40 sectors, or 20480 bytes, so the file has 20180 and its last sector is only
// partly used.
constexpr uint64_t kSize = 40 * 512 - 300;

// In file offsets the first extent covers 0 to 8191, the hole 8192 to 10239, and the second extent
// the rest. AcrossTheHole thus takes 192 bytes of data, 2048 zeros and 760 bytes of data.
// TailCutAtTheSize asks for 100 bytes and gets 10.
const RangeCase kRanges[] = {
    {"Whole", 0, kSize},
    {"InsideTheFirstPieceUnaligned", 5000, 100},
    {"AlignedBulk", 4096, 8192},
    {"AcrossTheHole", 8000, 3000},
    {"AcrossAPieceBoundary", 4090, 12},
    {"TailCutAtTheSize", kSize - 10, 100},
    {"LongerThanTheFile", 0, UINT32_MAX},
    {"AtTheSize", kSize, 10},
    {"PastTheSize", kSize + 1, 10},
    {"InTheHoleOnly", 16 * 512 + 7, 100},
    {"SecondExtentUnaligned", 20 * 512 + 333, 4444},
};

class ReadFileDataRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ReadFileDataRanges, CopiesTheFilesBytes) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 21);
  ASSERT_TRUE(raw->fs);
  auto file = MakePlacedFile(u"\\f.bin", kExtents, kSize);
  const std::string content = raw->Expected(*file->place, kSize);
  const RangeCase& c = GetParam();
  const uint64_t expected = c.offset >= kSize ? 0 : std::min<uint64_t>(c.length, kSize - c.offset);
  // The 16 extra bytes keep their 0x55 unless the reader writes too far. The full requested length
  // is passed below, even UINT32_MAX, so the reader itself must stop at the file's size.
  std::string buffer(expected + 16, '\x55');
  EXPECT_EQ(raw->fs->ReadFileData(*file, c.offset, buffer.data(), c.length), static_cast<int32_t>(expected));
  // substr throws when it starts past the end, which PastTheSize would do by one byte without the
  // clamp.
  EXPECT_TRUE(buffer.substr(0, expected) == content.substr(std::min<uint64_t>(c.offset, kSize), expected));
  EXPECT_EQ(buffer.substr(expected), std::string(16, '\x55')) << "wrote past the bytes it returned";
}

INSTANTIATE_TEST_SUITE_P(Ranges, ReadFileDataRanges, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFileData, ExtentOutsideTheImageIsAReadError) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 22);
  ASSERT_TRUE(raw->fs);
  // Sector 2049 lies past the last one, 2047, so no byte of the extent can be read.
  auto file = MakePlacedFile(u"\\f.bin", {{kImageBytes / 512 + 1, 8}}, 4096);
  char buffer[4096];
  EXPECT_EQ(raw->fs->ReadFileData(*file, 0, buffer, sizeof buffer), -1);
  CAbstractFile placeless;
  placeless.size = 100;
  // A file without a place gives 0 bytes rather than -1, even though its size says 100.
  EXPECT_EQ(raw->fs->ReadFileData(placeless, 0, buffer, 10), 0);
}

// Extents that follow on from each other on the device (as FAT lists a
// chain, cluster by cluster), holes beside holes among them, read as the
// file's bytes across every boundary.
TEST(ReadFileData, NeighbouringExtentsReadAsTheirBytes) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 25);
  ASSERT_TRUE(raw->fs);
  // The holes stand exactly where device sectors 9 to 11 and 203 would continue the run. A reader
  // that joins neighbouring extents across a hole would return those sectors instead of zeros.
  const std::vector<FileExtent> extents = {{5, 1},         {6, 1},          {7, 2},  {kHoleStart, 1},
                                           {kHoleStart, 2}, {12, 1},        {13, 30}, {43, 8},
                                           {200, 3},       {kHoleStart, 1}, {204, 40}};
  uint64_t sectors = 0;
  for (const FileExtent& extent : extents) sectors += extent.length;
  // The lengths add up to 90 sectors, so the size is 46080 - 77 = 46003 bytes.
  const uint64_t size = sectors * 512 - 77;
  auto file = MakePlacedFile(u"\\n.bin", extents, size);
  const std::string content = raw->Expected(*file->place, size);
  // 7 * 512 - 3 starts three bytes before the end of the double hole. 45 * 512 starts in the last
  // sector of {43, 8} and runs through {200, 3} and the next hole into {204, 40}.
  for (const auto& [offset, length] : {std::pair<uint64_t, uint32_t>{0, UINT32_MAX}, {300, 5000}, {4096, 8192},
                                       {7 * 512 - 3, 20000}, {45 * 512, 4096}, {size - 600, 4096}}) {
    SCOPED_TRACE(offset);
    const uint64_t expected = std::min<uint64_t>(length, size - offset);
    std::string buffer(expected, '\x55');
    ASSERT_EQ(raw->fs->ReadFileData(*file, offset, buffer.data(), length), static_cast<int32_t>(expected));
    EXPECT_TRUE(buffer == content.substr(offset, expected));
  }
}

TEST(ReadFileData, FileSystemBlocksReadLikeSectors) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 23);
  ASSERT_TRUE(raw->fs);
  // The raw file system's blocks are its sectors.
  auto sectors = MakePlacedFile(u"\\s.bin", {{7, 30}}, 30 * 512);
  auto blocks = MakePlacedFile(u"\\b.bin", {{7, 30}}, 30 * 512, FileSystemBlocks);
  std::string a(30 * 512, '\0'), b(30 * 512, '\0');
  ASSERT_EQ(raw->fs->ReadFileData(*sectors, 1, a.data(), 15000), 15000);
  ASSERT_EQ(raw->fs->ReadFileData(*blocks, 1, b.data(), 15000), 15000);
  EXPECT_TRUE(a == b);
}

TEST(ReadBlocks, WholeBlocksOrNothing) {
  TempDir dir;
  auto raw = MakeRawImage(dir.File("raw.img"), kImageBytes, 24);
  ASSERT_TRUE(raw->fs);
  std::string buffer(3 * 512, '\0');
  EXPECT_EQ(raw->fs->ReadBlocks(2, buffer.data(), 3), 3 * 512);
  EXPECT_TRUE(buffer == raw->bytes.substr(2 * 512, 3 * 512));
  EXPECT_EQ(raw->fs->ReadBlocks(2, buffer.data(), 0), 0);
  // Starts at the last block, 2047, and asks for two more than exist: the result is 0, not the one
  // block that could be read.
  EXPECT_EQ(raw->fs->ReadBlocks(kImageBytes / 512 - 1, buffer.data(), 3), 0);
  // Here the count, and in the next call the start, exceeds 64 bits once multiplied by 512, so the
  // range check must not rely on the plain product.
  EXPECT_EQ(raw->fs->ReadBlocks(0, buffer.data(), UINT64_MAX / 2), 0);
  EXPECT_EQ(raw->fs->ReadBlocks(UINT64_MAX / 256, buffer.data(), 1), 0);
  CAbstractFileSystem none;
  EXPECT_EQ(none.ReadBlocks(0, buffer.data(), 1), 0);
}

}  // namespace
}  // namespace qx::test
