// exFAT volumes changed by a few bytes after mkfs.exfat and exfat-fuse made
// them: entries named "." and ".." (which exFAT does not keep, so they are
// real files and folders), and a file whose clusters run past the cluster
// heap. Needs root and FUSE, skipped with the reason elsewhere.
#include <gtest/gtest.h>

#include <map>

#include "common/byte_order.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

std::string BigContent() { return RandomBytes(40000, 9); }

FixtureStatus ExfatSource(std::string& image) {
  std::string folder;
  FixtureStatus status = CachedFixture(
      "exfat-damage",
      [](const std::string& into) {
        ExfatOptions options;
        options.sizeBytes = 8 * kMiB;
        return MakeExfatImage(into + "/exfat.img", options,
                              {{"H/x", "one\n"},
                               {"H/xx", "two2\n"},
                               {"H/keep.txt", "kept\n"},
                               {"G/zz/z.txt", "inner\n"},
                               {"big.bin", BigContent()}});
      },
      folder);
  image = folder + "/exfat.img";
  return status;
}

// The 32-byte-aligned file-name entry (0xC1) that holds exactly `name`.
size_t NameEntry(const std::string& bytes, const std::u16string& name) {
  std::string pattern("\xC1\x00", 2);
  for (char16_t c : name) pattern += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  pattern += std::string(2, '\0');
  for (size_t at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 1))
    if (at % 32 == 0) return at;
  return std::string::npos;
}

bool Rename(std::string& bytes, const std::u16string& from, const std::u16string& to) {
  const size_t at = NameEntry(bytes, from);
  if (at == std::string::npos || to.size() != from.size()) return false;
  for (size_t i = 0; i < to.size(); ++i) StoreLe16(reinterpret_cast<uint8_t*>(&bytes[at + 2 + 2 * i]), to[i]);
  return true;
}

struct Volume {
  uint64_t clusterBytes = 0;
  uint64_t heapByte = 0;
  uint32_t clusterCount = 0;
};

Volume VolumeOf(const std::string& bytes) {
  const auto* boot = reinterpret_cast<const uint8_t*>(bytes.data());
  Volume v;
  const uint64_t sector = uint64_t{1} << boot[108];
  v.clusterBytes = sector << boot[109];
  v.heapByte = LoadLe32(boot + 88) * sector;
  v.clusterCount = LoadLe32(boot + 92);
  return v;
}

// Moves big.bin's data to the last three clusters of the heap and marks it
// contiguous there: its 40000 bytes run past the heap's end, and only the
// first three clusters of them exist.
bool MovePastTheHeap(std::string& bytes, uint64_t* fitting) {
  const size_t name = NameEntry(bytes, u"big.bin");
  if (name == std::string::npos || name < 32) return false;
  auto* stream = reinterpret_cast<uint8_t*>(&bytes[name - 32]);
  if (stream[0] != 0xC0) return false;
  const Volume v = VolumeOf(bytes);
  const uint32_t first = LoadLe32(stream + 20);
  const uint32_t moved = v.clusterCount + 2 - 3;
  *fitting = 3 * v.clusterBytes;
  bytes.replace(v.heapByte + (moved - 2) * v.clusterBytes, *fitting,
                bytes.substr(v.heapByte + (first - 2) * v.clusterBytes, *fitting));
  stream[1] |= 0x02;  // NoFatChain: the clusters follow one another
  StoreLe32(stream + 20, moved);
  return true;
}

struct Row {
  std::string result, target, error;
};

std::map<std::string, Row> Rows(const CommandResult& run) {
  std::map<std::string, Row> rows;
  auto table = SplitTsv(run.out);
  for (size_t i = 1; i < table.size(); ++i) {
    table[i].resize(5);
    rows[table[i][0]] = {table[i][2], table[i][3], table[i][4]};
  }
  return rows;
}

TEST(ExfatDamage, DotNamesAreCleanedAndAFilePastTheHeapIsPartialWithTheCount) {
  std::string source;
  QX_REQUIRE_FIXTURE(ExfatSource(source));
  std::string bytes = ReadFile(source);
  ASSERT_TRUE(Rename(bytes, u"x", u"."));
  ASSERT_TRUE(Rename(bytes, u"xx", u".."));
  ASSERT_TRUE(Rename(bytes, u"zz", u".."));
  uint64_t fitting = 0;
  ASSERT_TRUE(MovePastTheHeap(bytes, &fitting));
  TempDir work;
  const std::string image = work.File("damaged.img");
  WriteFile(image, bytes);

  CommandResult run = RunQxscan(QXSCAN_PATH, {"recover", image, "--out", work.Path() + "/out"});
  EXPECT_EQ(run.exitCode, 1) << run.Describe() << run.out;
  auto rows = Rows(run);
  // "." and ".." are names of their own, not their folder's path.
  EXPECT_FALSE(rows.count("\\H")) << run.out;
  struct Whole {
    const char* path;
    const char* content;
  };
  for (const Whole& w : {Whole{"\\H\\_", "one\n"}, Whole{"\\H\\__", "two2\n"},
                         Whole{"\\H\\keep.txt", "kept\n"}, Whole{"\\G\\__\\z.txt", "inner\n"}}) {
    SCOPED_TRACE(w.path);
    ASSERT_TRUE(rows.count(w.path)) << run.out;
    EXPECT_EQ(rows[w.path].result, "recovered") << rows[w.path].error;
    EXPECT_EQ(ReadFile(rows[w.path].target), w.content);
  }
  // Only what lies inside the heap is the file's: the copy says so.
  ASSERT_TRUE(rows.count("\\big.bin")) << run.out;
  const Row& big = rows["\\big.bin"];
  EXPECT_EQ(big.result, "partial");
  EXPECT_NE(big.error.find("only " + std::to_string(fitting) + " of 40000 bytes could be located"),
            std::string::npos)
      << big.error;
  EXPECT_EQ(ReadFile(big.target), BigContent().substr(0, fitting));
}

}  // namespace
}  // namespace qx::test
