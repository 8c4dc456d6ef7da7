// Reading a file's runs from the kernel's extent map: checked against what
// filefrag (e2fsprogs) reports for the same file, holes and preallocated
// ranges explicit, untrusted names refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "service/store/run_reader.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

using testing::TempDir;

// Marks a range with no place on the volume. It is the largest 64-bit number, so it must be tested
// for before any sum or division on an offset.
constexpr uint64_t kHole = UINT64_MAX;

std::string RunCommand(const std::string& command) {
  // The result stays empty when the command cannot be started. The exit status is not passed on,
  // so callers have to judge by the text alone.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The file's extents as filefrag sees them, in bytes, with the holes
// between them and after them explicit and adjacent pieces merged.
std::vector<ByteExtent> ExtentsFromFilefrag(const std::string& path, uint64_t size) {
  // Extents are printed in units of 4096 bytes. If the tool is missing the text is empty, no line
  // matches and the whole file comes out as one hole, which the test takes as a reason to skip.
  const std::string text = RunCommand("filefrag -v -b4096 '" + path + "' 2>/dev/null");
  // Groups 1, 3 and 5 are the first block in the file, the first block on the volume and the
  // length in blocks; group 6 holds the flags. Header and summary lines do not match and are
  // passed over.
  const std::regex line(R"(^\s*\d+:\s*(\d+)\.\.\s*(\d+):\s*(\d+)\.\.\s*(\d+):\s*(\d+):(.*)$)");
  std::vector<ByteExtent> out;
  auto add = [&](uint64_t offset, uint64_t length) {
    if (length == 0) return;
    if (!out.empty()) {
      ByteExtent& last = out.back();
      // Two pieces merge when both are holes or when the second begins where the first ends on the
      // volume. The marker is excluded from the sum, which would wrap around.
      if ((last.volume_offset == kHole && offset == kHole) ||
          (last.volume_offset != kHole && offset != kHole && last.volume_offset + last.length == offset)) {
        last.length += length;
        return;
      }
    }
    out.push_back({offset, length});
  };
  uint64_t logical = 0;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    const uint64_t first = std::stoull(m[1]) * 4096;
    // The last block can reach past the end of the file, so the length is cut there: an extent of
    // three blocks, 12288 bytes, in a file of 10000 bytes counts as 10000.
    const uint64_t length = std::min<uint64_t>(std::stoull(m[5]) * 4096, size - first);
    add(kHole, first - logical);
    const bool unwritten = m[6].str().find("unwritten") != std::string::npos;
    add(unwritten ? kHole : std::stoull(m[3]) * 4096, length);
    logical = first + length;
  }
  add(kHole, size - logical);
  return out;
}

TEST(RunReader, HolesAndPreallocatedRangesAreExplicitRuns) {
  TempDir dir;
  const std::string path = dir / "sparse.bin";
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The layout is data up to 8192, a hole up to 24576, data up to 28672, then a preallocated
    // range up to 36864 and a hole up to 40960. Where preallocation is not supported the file ends
    // at 32768, still with a hole as its tail.
    std::vector<uint8_t> data(8192, 0x5A);
    ASSERT_EQ(::pwrite(fd, data.data(), 8192, 0), 8192);
    ASSERT_EQ(::pwrite(fd, data.data(), 4096, 24576), 4096);  // a 16 KiB hole before it
    const bool preallocated = ::fallocate(fd, 0, 28672, 8192) == 0;
    ASSERT_EQ(::ftruncate(fd, preallocated ? 40960 : 32768), 0);  // a hole at the end
    // File systems may delay choosing blocks until the data is written out, so without this the
    // map could show extents that have no place yet.
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
  std::vector<ByteExtent> extents;
  ErrorState state;
  if (!ReadFileExtents(path, &extents, &state)) {
    GTEST_SKIP() << "the temporary folder's file system maps no extents: " << state.text();
  }
  const uint64_t size = std::filesystem::file_size(path);
  const auto expected = ExtentsFromFilefrag(path, size);
  if (expected.size() <= 1) GTEST_SKIP() << "filefrag is not available or maps nothing here";
  EXPECT_EQ(extents, expected);
  ASSERT_GE(extents.size(), 3u);
  EXPECT_NE(extents[0].volume_offset, kHole);
  EXPECT_EQ(extents[1], (ByteExtent{kHole, 16384}));
  EXPECT_EQ(extents.back().volume_offset, kHole) << "the unwritten and the truncated tail read as zeros";

  // NTFS counts clusters, FAT sectors, both from the volume start.
  std::vector<service::Run> runs;
  ASSERT_TRUE(ReadFileRuns(path, {VolumeKind::kNtfs, 512, 4096}, &runs, &state)) << state.text();
  ASSERT_EQ(runs.size(), extents.size());
  EXPECT_EQ(runs[0], (service::Run{extents[0].volume_offset / 4096, extents[0].length / 4096}));
  // The hole of 16384 bytes is 4 clusters of 4096 and, in the FAT case, 32 sectors of 512. Its
  // start keeps the marker and is not divided by the unit.
  EXPECT_EQ(runs[1], (service::Run{kHole, 4}));
  ASSERT_TRUE(ReadFileRuns(path, {VolumeKind::kFat, 512, 4096}, &runs, &state)) << state.text();
  EXPECT_EQ(runs[0], (service::Run{extents[0].volume_offset / 512, extents[0].length / 512}));
  EXPECT_EQ(runs[1], (service::Run{kHole, 32}));
}

TEST(RunReader, ExtentsBecomeRunsInTheVolumeUnit) {
  struct Case {
    std::vector<ByteExtent> extents;
    uint32_t unit;
    std::vector<service::Run> runs;
  } cases[] = {
      {{}, 4096, {}},
      {{{1 << 20, 10000}}, 4096, {{256, 3}}},  // a partial last cluster counts whole
      {{{1 << 20, 10000}}, 512, {{2048, 20}}},
      {{{8192, 4096}, {kHole, 8192}, {4096, 4096}}, 4096, {{2, 1}, {kHole, 2}, {1, 1}}},
  };
  // Lengths are rounded up: 10000 bytes are 3 units of 4096 or 20 of 512, and the start 1 << 20
  // becomes 256 or 2048. The runs keep the order of the file, so one at 8192 stays ahead of one at
  // 4096.
  for (const Case& c : cases) EXPECT_EQ(RunsFromExtents(c.extents, c.unit), c.runs);
}

TEST(RunReader, UntrustedNamesAreRefusedWithoutBlocking) {
  TempDir dir;
  { std::ofstream(dir / "real.txt") << "data"; }
  std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
  // Opening a pipe for reading normally waits for a writer, and none comes here, so a reader that
  // did that would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  { std::ofstream(dir / "empty.txt"); }
  std::vector<service::Run> runs;
  for (const char* name : {"link.txt", "fifo", "folder", "missing"}) {
    ErrorState state;
    EXPECT_FALSE(ReadFileRuns(dir / name, VolumeLayout{}, &runs, &state)) << name;
    EXPECT_NE(state.code, 0) << name;
  }
  ErrorState state;
  // Success with no runs has to be kept apart from a refusal, which the return value does.
  ASSERT_TRUE(ReadFileRuns(dir / "empty.txt", VolumeLayout{}, &runs, &state)) << state.text();
  EXPECT_TRUE(runs.empty()) << "an empty file has no runs";
}

}  // namespace
}  // namespace qx::service
