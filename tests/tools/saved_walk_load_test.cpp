// A quick scan of a FAT32 card with deleted files, saved by qxscan (quick
// --save, all --save), then loaded with qxscan load and its files
// recovered: on the card as it was, every file comes back whole and plainly
// recovered; on the card written full since (new files took the deleted
// files' clusters), the load says how many sampled places hold other bytes
// and every file is written unverified, never plainly recovered; a copy of
// the card at another path is taken by its bytes only when every sampled
// place holds them. A deep scan's carved files say in their rows what their
// check compared.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kCardBytes = 40ull << 20;
constexpr char kChangedLine[] = " sampled places hold other bytes since the scan";

struct Card {
  TempDir dir{"qx-saved-walk"};
  std::string image = dir.File("card.img");
  std::map<std::string, std::string> deleted;  // file name -> content
  std::string original;                        // the image's bytes at the save
};

FixtureStatus MakeCard(Card& card) {
  std::vector<ImageFile> files;
  for (int i = 0; i < 4; ++i) files.push_back({"keep" + std::to_string(i) + ".bin", RandomBytes(70000, 10 + i)});
  std::vector<std::string> gone;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "gone" + std::to_string(i) + ".bin";
    files.push_back({"DCIM/" + name, RandomBytes(50000 + 9000 * i, 20 + i)});
    card.deleted[name] = files.back().content;
    gone.push_back("DCIM/" + name);
  }
  FatOptions options;
  options.sizeBytes = kCardBytes;
  FixtureStatus made = MakeFatImage(card.image, options, files);
  if (!made.ok()) return made;
  return DeleteFatFiles(card.image, gone);
}

// The card used further: one new file as large as the free space, so that
// it takes every free cluster, the deleted files' among them.
void FillCard(const std::string& image, const std::string& scratch) {
  const CommandResult listing = RunCommand({"mdir", "-i", image, "::/"});
  ASSERT_TRUE(listing.Ok()) << listing.Describe();
  const std::smatch found = [&] {
    std::smatch m;
    std::regex_search(listing.out, m, std::regex("([0-9 ]+) bytes free"));
    return m;
  }();
  ASSERT_FALSE(found.empty()) << listing.out;
  std::string digits;
  for (char c : found[1].str())
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  WriteFile(scratch, RandomBytes(std::stoull(digits), 99));
  const CommandResult copied = RunCommand({"mcopy", "-i", image, scratch, "::/new.bin"});
  ASSERT_TRUE(copied.Ok()) << copied.Describe();
}

// The byte offset of the first cluster of a deleted file, from the rows of
// qxscan quick (unit 0: image sectors of 512 bytes).
uint64_t FirstByteOf(const std::string& quickRows, const std::string& name) {
  for (const auto& row : SplitTsv(quickRows))
    if (row.size() >= 8 && row[5].find(name.substr(1)) != std::string::npos && row[6] == "0")
      return std::stoull(row[7].substr(0, row[7].find('+'))) * 512;
  ADD_FAILURE() << name << " is not in " << quickRows;
  return 0;
}

struct Recovered {
  std::string result, note, content;
};
// The recovery rows of the deleted files, by the name they were found under
// (FAT keeps a deleted name without its first character).
std::map<std::string, Recovered> RowsOfDeleted(const CommandResult& run, const Card& card) {
  std::map<std::string, Recovered> rows;
  for (const auto& row : SplitTsv(run.out)) {
    if (row.size() < 5 || row[0] == "path") continue;
    for (const auto& [name, content] : card.deleted)
      if (row[0].ends_with(name.substr(1)))
        rows[name] = {row[2], row[4], fs::exists(row[3]) ? ReadFile(row[3]) : std::string()};
  }
  return rows;
}

TEST(SavedWalkLoad, TheLoadTellsWhenTheDiskChangedWhereItsFilesLie) {
  for (const char* tool : {"mkfs.vfat", "mcopy", "mdel", "mdir"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Card card;
  QX_REQUIRE_FIXTURE(MakeCard(card));
  card.original = ReadFile(card.image);
  const std::string saved = card.dir.MakeSubdir("scans") + "/card.qxwscan";
  const CommandResult quick = RunQxscan(QXSCAN_PATH, {"quick", card.image, "--save", saved});
  ASSERT_TRUE(quick.Ok()) << quick.Describe();
  ASSERT_EQ(SplitTsv(quick.out).size(), 1 + card.deleted.size()) << quick.out;
  const uint64_t firstGone = FirstByteOf(quick.out, "gone3.bin");

  enum class Expect { kWhole, kUnverified, kRefused };
  struct Case {
    const char* what;
    std::function<std::string()> disk;  // the image given to the load, prepared
    Expect expect;
  };
  const Case cases[] = {
      {"the card as it was", [&] { return card.image; }, Expect::kWhole},
      {"the card written full since",
       [&] {
         WriteFile(card.image, card.original);
         FillCard(card.image, card.dir.File("new.bin"));
         return card.image;
       },
       Expect::kUnverified},
      {"a copy of the card beside the saved scan",
       [&] {
         const std::string copy = card.dir.File("scans/card copy.img");
         WriteFile(copy, card.original);
         return copy;
       },
       Expect::kWhole},
      {"a copy where one deleted file's first cluster was written",
       [&] {
         std::string bytes = card.original;
         bytes.replace(firstGone, 512, RandomBytes(512, 5));
         const std::string copy = card.dir.File("scans/card changed.img");
         WriteFile(copy, bytes);
         return copy;
       },
       Expect::kRefused},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string disk = c.disk();
    if (HasFatalFailure()) return;
    const std::string out = card.dir.File("out" + std::to_string(n++));
    const CommandResult load = RunQxscan(QXSCAN_PATH, {"load", saved, "--disk", disk, "--out", out});
    if (c.expect == Expect::kRefused) {
      EXPECT_EQ(load.exitCode, 2) << load.Describe();
      EXPECT_NE(load.err.find("its bytes differ from the scanned disk's (1 of "), std::string::npos) << load.err;
      EXPECT_TRUE(load.out.empty()) << load.out;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    const std::map<std::string, Recovered> rows = RowsOfDeleted(load, card);
    ASSERT_EQ(rows.size(), card.deleted.size()) << load.out;
    if (c.expect == Expect::kWhole) {
      EXPECT_EQ(load.exitCode, 0) << load.Describe();
      EXPECT_EQ(load.err.find(kChangedLine), std::string::npos) << load.err;
      for (const auto& [name, row] : rows) {
        EXPECT_EQ(row.result, "recovered") << name;
        EXPECT_EQ(row.note, "") << name;
        EXPECT_TRUE(row.content == card.deleted.at(name)) << name << " does not hold its bytes";
      }
      continue;
    }
    EXPECT_EQ(load.exitCode, 1) << load.Describe();
    const std::smatch line = [&] {
      std::smatch m;
      std::regex_search(load.err, m, std::regex("qxscan load: ([0-9]+) of ([0-9]+) sampled places hold other "
                                                "bytes since the scan\n"));
      return m;
    }();
    ASSERT_FALSE(line.empty()) << load.err;
    EXPECT_GT(std::stoul(line[1].str()), card.deleted.size()) << load.err;
    size_t otherBytes = 0;
    for (const auto& [name, row] : rows) {
      EXPECT_NE(row.result, "recovered") << name;
      EXPECT_EQ(row.note.rfind("Error: unverified: the disk holds other bytes at some of the places sampled", 0),
                0u)
          << name << ": " << row.note;
      if (row.content != card.deleted.at(name)) ++otherBytes;
    }
    EXPECT_GT(otherBytes, 0u) << "the new file took none of the deleted files' clusters";
    EXPECT_NE(load.err.find(std::to_string(card.deleted.size()) + " file(s) recovered unverified"),
              std::string::npos)
        << load.err;
  }
}

// qxscan all --save samples the disk as qxscan quick --save and the window
// do: its save too tells a card written full since from the card as it was.
TEST(SavedWalkLoad, AllMethodsSavesTheSameSample) {
  for (const char* tool : {"mkfs.vfat", "mcopy", "mdel", "mdir"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Card card;
  QX_REQUIRE_FIXTURE(MakeCard(card));
  card.original = ReadFile(card.image);
  const std::string saved = card.dir.File("all.qxwscan");
  const CommandResult all = RunQxscan(QXSCAN_PATH, {"all", card.image, "--save", saved});
  ASSERT_TRUE(all.Ok()) << all.Describe();
  for (const bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "written full" : "as it was");
    if (filled) {
      ASSERT_NO_FATAL_FAILURE(FillCard(card.image, card.dir.File("new.bin")));
    }
    const CommandResult load = RunQxscan(QXSCAN_PATH, {"load", saved, "--disk", card.image});
    ASSERT_TRUE(load.Ok()) << load.Describe();
    EXPECT_EQ(load.err.find(kChangedLine) != std::string::npos, filled) << load.err;
  }
}

// A carved file whose check compared samples of it says so in its row; one
// small enough to be compared whole says that, in the rows of a deep scan
// and of the resume of a stopped one.
TEST(SavedWalkLoad, ACarvedFileRowSaysWhatItsCheckCompared) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  TempDir dir("qx-carved-note");
  struct Case {
    const char* name;
    size_t bytes;
    std::string note;
  };
  const Case cases[] = {
      {"big", 600 * 1024, "compared in 18 samples of 4 KiB; the bytes between them were not compared"},
      {"small", 20 * 1024, "compared whole with the bytes the scan found"},
  };
  std::string image(8u << 20, '\0');
  std::map<std::string, std::string> zips;
  size_t at = 1u << 20;
  for (const Case& c : cases) {
    const std::string content = dir.File(std::string(c.name) + ".bin");
    WriteFile(content, RandomBytes(c.bytes, c.bytes));
    const std::string zip = dir.File(std::string(c.name) + ".zip");
    const CommandResult made = RunCommand({"zip", "-0", "-j", "-q", zip, content});
    ASSERT_TRUE(made.Ok()) << made.Describe();
    zips[c.name] = ReadFile(zip);
    image.replace(at, zips[c.name].size(), zips[c.name]);
    at += (zips[c.name].size() / 4096 + 64) * 4096;
  }
  const std::string path = dir.File("disk.img");
  WriteFile(path, image);
  const std::string saved = dir.File("disk.qxwscan");
  const CommandResult whole = RunQxscan(QXSCAN_PATH, {"deep", path, "--out", dir.File("whole")});
  ASSERT_TRUE(whole.Ok()) << whole.Describe();
  const CommandResult stopped = RunQxscan(
      QXSCAN_PATH, {"deep", path, "--out", dir.File("first"), "--save", saved, "--stop-after", "65536"});
  ASSERT_TRUE(stopped.Ok()) << stopped.Describe();
  const CommandResult resumed =
      RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", path, "--out", dir.File("resumed")});
  ASSERT_TRUE(resumed.Ok()) << resumed.Describe();
  for (const CommandResult* run : {&whole, &resumed}) {
    SCOPED_TRACE(run == &whole ? "deep" : "resume");
    const auto rows = SplitTsv(run->out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"path", "size", "start", "blocks", "note"}));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      size_t seen = 0;
      for (const auto& row : rows) {
        if (row.size() != 5 || row[1] != std::to_string(zips[c.name].size())) continue;
        ++seen;
        EXPECT_EQ(row[4], c.note) << run->out;
      }
      EXPECT_EQ(seen, 1u) << run->out;
    }
  }
}

}  // namespace
}  // namespace qx::test
