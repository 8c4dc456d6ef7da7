// The ZIP carver on archives built to the byte: the end decision's 30 rules,
// exclusions (in TestBlock and at the end), record headers and descriptor
// signatures split at block boundaries, streamed members that end inside the
// gathered header, archives back to back, nested and after a damaged one,
// the APK size limit, and golden bytes of the saved form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "common/byte_order.h"
#include "deepscan/area_scan.h"
#include "deepscan/carvers/carve_zip.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/deepscan/zip_builder.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace qx::test {
namespace {

Bytes ImageWith(const Bytes& file, uint64_t offset, size_t size = 128 * 1024) {
  Bytes image = Filler(std::max<size_t>(size, offset + file.size() + 8192), 19);
  Plant(image, offset, file);
  return image;
}

std::vector<ZipMember> Members(const std::vector<std::string>& names) {
  std::vector<ZipMember> members;
  uint64_t seed = 1;
  for (const std::string& name : names) {
    // "mimetype=<type>" is a stored mimetype member, as ODF and EPUB write it.
    if (name.rfind("mimetype=", 0) == 0) {
      const std::string type = name.substr(9);
      members.push_back({"mimetype", Bytes(type.begin(), type.end())});
    } else {
      members.push_back({name, ZipData(300, seed++)});
    }
  }
  return members;
}

struct RuleCase {
  const char* label;
  std::vector<std::string> names;
  std::string folder;  // group and type folder of the found file
  std::string extension;
};

class ZipEndDecision : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ZipEndDecision, ChoosesTheTypeAndGroup) {
  const RuleCase& c = GetParam();
  const ZipArchive zip = BuildZip(Members(c.names), "a comment");
  const auto found = ScanImage(ImageWith(zip.bytes, 8 * 512));
  ASSERT_EQ(found.size(), 1u) << c.label;
  EXPECT_EQ(found[0].path, "\\" + c.folder + "\\" + c.extension + "\\file000000." + c.extension) << c.label;
  EXPECT_EQ(found[0].size, zip.bytes.size());
  EXPECT_TRUE(found[0].content == AsString(zip.bytes));
}

const std::string kOdf = "mimetype=application/vnd.oasis.opendocument.";
const std::string kSun = "mimetype=application/vnd.sun.xml.";

INSTANTIATE_TEST_SUITE_P(
    Rules, ZipEndDecision,
    ::testing::Values(
        RuleCase{"layout", {"documentProperties.xml", "a.txt"}, "Documents", "layout"},
        RuleCase{"sh3d", {"Home", "ContentDigests"}, "Documents", "sh3d"},
        RuleCase{"Home with more characters", {"HomeX", "ContentDigests"}, "Archives", "zip"},
        RuleCase{"rp", {"Word2007SpecificationGeneratorConfiguration.xml"}, "Documents", "rp"},
        RuleCase{
            "iba", {"buildVersionHistory.plist", "QuickLook/Preview.pdf", "index.xml"}, "Documents", "iba"},
        RuleCase{"epub", {"mimetype=application/epub+zip", "OEBPS/a.xhtml"}, "Documents", "epub"},
        RuleCase{"idml", {"mimetype=application/vnd.adobe.indesign-idml-package"}, "Pictures", "idml"},
        RuleCase{"cdr", {"content/riffData.cdr"}, "Pictures", "cdr"},
        RuleCase{"celtx", {"local.rdf", "project.rdf"}, "Documents", "celtx"},
        RuleCase{"apk", {"AndroidManifest.xml", "classes.dex"}, "Documents", "apk"},
        RuleCase{"enl", {"refs.FRM", "refs.MYD"}, "Documents", "enl"},
        RuleCase{"mmap", {"Document.xml", "xsd/MindManagerDelta.xsd"}, "Documents", "mmap"},
        RuleCase{"ipa", {"Payload/App.app/App", "iTunesArtwork"}, "Documents", "ipa"},
        RuleCase{"pptx", {"[Content_Types].xml", "ppt/presentation.xml"}, "Documents", "pptx"},
        RuleCase{"xlsx", {"[Content_Types].xml", "xl/workbook.xml"}, "Documents", "xlsx"},
        RuleCase{"docx", {"[Content_Types].xml", "_rels/.rels", "word/document.xml"}, "Documents", "docx"},
        RuleCase{"key", {"QuickLook/Thumbnail.jpg", "index.apxl"}, "Documents", "key"},
        RuleCase{"key from its master slide",
                 {"Index/Tables/DataList.iwa", "Index/MasterSlide.iwa"},
                 "Documents",
                 "key"},
        RuleCase{"pages", {"Index/Tables/DataList.iwa"}, "Documents", "pages"},
        RuleCase{"pages from its preview",
                 {"QuickLook/Thumbnail.jpg", "QuickLook/Preview.pdf"},
                 "Documents",
                 "pages"},
        RuleCase{"numbers", {"Index/Tables/Tile.iwa"}, "Documents", "numbers"},
        RuleCase{"numbers from index.xml", {"QuickLook/Thumbnail.jpg", "index.xml"}, "Documents", "numbers"},
        RuleCase{"mindnode", {"contents.xml", "QuickLook/Preview.jpg"}, "Documents", "mindnode"},
        RuleCase{"odt", {kOdf + "text", "content.xml"}, "Documents", "odt"},
        RuleCase{"odg", {kOdf + "graphics", "content.xml"}, "Documents", "odg"},
        RuleCase{"ods", {kOdf + "spreadsheet", "content.xml"}, "Documents", "ods"},
        RuleCase{"odp", {kOdf + "presentation", "content.xml"}, "Documents", "odp"},
        RuleCase{"sxc", {kSun + "calc", "content.xml"}, "Documents", "sxc"},
        RuleCase{"sxd", {kSun + "draw", "content.xml"}, "Documents", "sxd"},
        RuleCase{"sxi", {kSun + "impress", "content.xml"}, "Documents", "sxi"},
        RuleCase{"sxw", {kSun + "writer", "content.xml"}, "Documents", "sxw"},
        RuleCase{"jar, manifest in any case", {"meta-inf/Manifest.MF", "a/B.class"}, "Archives", "jar"},
        RuleCase{"notebook", {"imsmanifest.xml"}, "Documents", "notebook"},
        RuleCase{"zip", {"a.txt", "b.txt"}, "Archives", "zip"}),
    [](const auto& info) {
      std::string name;
      for (char c : std::string(info.param.label))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The carves in progress after the archive's first block was scanned.
size_t CarvesAfterFirstBlock(const Bytes& archive, const std::vector<std::u16string>& exclusions) {
  Bytes image = archive;
  image.resize(64 * 512);
  MemoryVolumeReader volume(image, 512);
  CDeepScanner scanner(&volume, &exclusions);
  Bytes buffer(2 * 512, 0);
  std::copy(image.begin(), image.begin() + 512, buffer.begin() + 512);
  scanner.ScanBuffer(buffer.data() + 512, 512, 0);
  return scanner.ActiveCarves().size();
}

TEST(ZipCarver, ExcludedOdfIsDroppedAtItsFirstBlockAndExcludedDocxAtTheEnd) {
  const ZipArchive odt = BuildZip(Members({kOdf + "text", "content.xml", "styles.xml"}));
  const ZipArchive docx = BuildZip(Members({"[Content_Types].xml", "word/document.xml", "word/styles.xml"}));
  EXPECT_EQ(CarvesAfterFirstBlock(odt.bytes, {u"odt"}), 0u);
  EXPECT_EQ(CarvesAfterFirstBlock(odt.bytes, {}), 1u);
  EXPECT_EQ(CarvesAfterFirstBlock(docx.bytes, {u"docx"}), 1u);

  ScanOptions options;
  options.exclusions = {u"odt", u"docx"};
  EXPECT_TRUE(ScanImage(ImageWith(odt.bytes, 4 * 512), options).empty());
  EXPECT_TRUE(ScanImage(ImageWith(docx.bytes, 4 * 512), options).empty());
}

TEST(ZipCarver, TheZipKeyAlsoPermitsLayoutAndNotebook) {
  const ZipArchive notebook = BuildZip(Members({"imsmanifest.xml"}));
  const ZipArchive layout = BuildZip(Members({"documentProperties.xml"}));
  const ZipArchive docx = BuildZip(Members({"[Content_Types].xml", "word/document.xml"}));
  ScanOptions options;
  options.exclusions = {u"zip"};
  EXPECT_TRUE(ScanImage(ImageWith(notebook.bytes, 0), options).empty());
  EXPECT_TRUE(ScanImage(ImageWith(layout.bytes, 0), options).empty());
  EXPECT_EQ(ScanImage(ImageWith(docx.bytes, 0), options).size(), 1u);
}

// A local header that starts `before` bytes before a block boundary (1 to 84
// of its 85 gathered bytes in the first block), in blocks of 512 and 4096,
// with one-block chunks for every other case.
TEST(ZipCarver, RecordHeaderSplitAtEveryPlaceInTheGatheredBytes) {
  for (uint32_t blockSize : {512u, 4096u}) {
    for (size_t before = 1; before <= 84; ++before) {
      const size_t firstData = blockSize - before - 30 - 5;
      const ZipArchive zip = BuildZip({{"a.txt", ZipData(firstData, before)}, {"b.txt", ZipData(300, 2)}});
      ASSERT_EQ(zip.localHeaders[1], blockSize - before);
      ScanOptions options;
      options.blockSize = blockSize;
      options.chunkBytes = before % 2 ? blockSize : 65536;
      const auto found = ScanImage(ImageWith(zip.bytes, 4 * blockSize, 0), options);
      ASSERT_EQ(found.size(), 1u) << blockSize << " " << before;
      EXPECT_TRUE(found[0].content == AsString(zip.bytes)) << blockSize << " " << before;
    }
  }
}

TEST(ZipCarver, DescriptorSignatureSplitAcrossABlockBoundary) {
  for (uint32_t blockSize : {512u, 4096u}) {
    for (size_t before : {0u, 1u, 2u, 3u, 4u}) {
      const size_t firstData = blockSize - before - 30 - 5;
      const ZipArchive zip = BuildZip({{"a.txt", ZipData(firstData, before), true},
                                       {"b.txt", ZipData(5000, 3), true},
                                       {"c.txt", ZipData(10, 4), false}});
      ScanOptions options;
      options.blockSize = blockSize;
      options.chunkBytes = blockSize;
      const auto found = ScanImage(ImageWith(zip.bytes, 2 * blockSize), options);
      ASSERT_EQ(found.size(), 1u) << blockSize << " " << before;
      EXPECT_TRUE(found[0].content == AsString(zip.bytes)) << blockSize << " " << before;
    }
  }
}

TEST(ZipCarver, StreamedMembersThatEndInsideTheGatheredHeaderAreFollowed) {
  const ZipArchive zip = BuildZip({{"a", ZipData(1, 1), true},
                                   {"b", ZipData(2, 2), true},
                                   {"c", ZipData(1, 3), true},
                                   {"long member name so the data starts later.txt", ZipData(20, 4), true}});
  const auto found = ScanImage(ImageWith(zip.bytes, 3 * 512));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, zip.bytes.size());
  EXPECT_TRUE(found[0].content == AsString(zip.bytes));
}

// Streamed members too short to leave their record header: the descriptor
// search begins among the header's bytes, which straddle a block boundary at
// every position (its first bytes then lie in the block before, read again
// after a load), and the archive comes back whole with or without a save and
// load after every block.
TEST(ZipCarver, StreamedMembersInsideAHeaderAcrossABlockBoundaryAndASave) {
  for (size_t lead = 400; lead <= 490; ++lead) {
    const ZipArchive zip = BuildZip({{"p", ZipData(lead, 9)},
                                     {"a", ZipData(1, 1), true},
                                     {"b", ZipData(2, 2), true},
                                     {"c", ZipData(1, 3), true},
                                     {"d", ZipData(5, 4)}});
    // A member at a block start after the carve ended in that block starts
    // an archive of its own there (the rest of this one): not this case.
    if (std::count(zip.localHeaders.begin() + 1, zip.localHeaders.end(), 512u) != 0) continue;
    const Bytes image = ImageWith(zip.bytes, 4 * 512, 0);
    for (const bool resumed : {false, true}) {
      const auto found = resumed ? ScanSavingAfterEveryChunk(image, 512, 512) : ScanImage(image);
      ASSERT_EQ(found.size(), 1u) << lead << (resumed ? " resumed" : "");
      EXPECT_TRUE(found[0].content == AsString(zip.bytes)) << lead << (resumed ? " resumed" : "");
    }
  }
}

TEST(ZipCarver, ArchivesBackToBackAndAnArchiveInsideAStoredMember) {
  const ZipArchive first = BuildZip(Members({"a.txt", "b.txt"}));
  const ZipArchive second = BuildZip(Members({"[Content_Types].xml", "xl/workbook.xml"}));
  const uint64_t secondAt = (4 * 512 + first.bytes.size() + 511) / 512 * 512;
  Bytes image = ImageWith(first.bytes, 4 * 512);
  Plant(image, secondAt, second.bytes);
  const auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].content == AsString(first.bytes));
  EXPECT_EQ(found[1].startBlock, secondAt / 512);
  EXPECT_TRUE(found[1].content == AsString(second.bytes));

  // The inner archive starts at a block start inside the outer one's stored
  // member: one file, the outer archive.
  Bytes member(512 - 30 - 9, 'x');
  member.insert(member.end(), second.bytes.begin(), second.bytes.end());
  const ZipArchive outer = BuildZip({{"inner.zip", member}});
  const auto nested = ScanImage(ImageWith(outer.bytes, 6 * 512));
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_TRUE(nested[0].content == AsString(outer.bytes));
}

// An archive the zip tool writes of `members` files of `bytes` bytes each:
// words (deflated) or random bytes (which zip stores).
Bytes ZipToolArchive(const TempDir& folder, const std::string& name, int members, size_t bytes, bool words,
                     uint32_t seed) {
  std::mt19937 random(seed);
  const std::string source = folder.File(name);
  std::filesystem::create_directories(source);
  static const char* kWords[] = {"sector ", "member ", "lost ", "found ", "archive ", "block "};
  for (int m = 0; m < members; ++m) {
    std::string content;
    while (content.size() < bytes) {
      if (words) {
        content += kWords[random() % 6];
      } else {
        content += static_cast<char>(random());
      }
    }
    std::ofstream(source + "/part" + std::to_string(m), std::ios::binary) << content;
  }
  const CommandResult zipped = RunCommand({"sh", "-c", "cd '" + folder.Path() + "' && zip -q -r '" + name +
                                                           ".zip' '" + name + "'"});
  if (!zipped.Ok()) return {};
  std::ifstream in(source + ".zip", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The first multiple of `cluster` that lies inside a member's data.
size_t FirstClusterEndInsideAMember(const Bytes& zip, size_t cluster) {
  for (size_t at = 0; at + 30 <= zip.size() && LoadLe32(zip.data() + at) == 0x04034b50;) {
    const size_t data = at + 30 + LoadLe16(zip.data() + at + 26) + LoadLe16(zip.data() + at + 28);
    const size_t end = data + LoadLe32(zip.data() + at + 18);
    const size_t inside = (data / cluster + 1) * cluster;
    if (inside < end) return inside;
    at = end;
  }
  return 0;
}

// Two archives from the zip tool as a FAT32 copy can leave them: the outer
// in three fragments of whole 4096-byte clusters, the first ending inside a
// member's data (deflated or stored), and the inner, whole, right after the
// first fragment. The inner comes back intact, the outer's start is kept,
// and so is the outer's first fragment.
TEST(ZipCarver, AnArchiveWhereAFragmentedOneGoesOnIsFoundIntact) {
  TempDir folder("qx-zip-fragments");
  constexpr size_t kCluster = 4096;
  for (const bool words : {true, false}) {
    const Bytes outer = ZipToolArchive(folder, words ? "outer-words" : "outer-random", 4, words ? 80000 : 9000, words, 3);
    const Bytes inner = ZipToolArchive(folder, words ? "inner-words" : "inner-random", 2, words ? 20000 : 3000, words, 4);
    ASSERT_FALSE(outer.empty() || inner.empty()) << "zip did not run";
    const size_t first = FirstClusterEndInsideAMember(outer, kCluster);
    ASSERT_GT(first, 0u);
    const size_t second = first + kCluster;
    ASSERT_LT(second, outer.size());
    const size_t outerAt = 4 * kCluster, innerAt = outerAt + first;
    const size_t secondAt = innerAt + (inner.size() + kCluster - 1) / kCluster * kCluster;
    const size_t thirdAt = secondAt + (second - first) + 3 * kCluster;
    Bytes image = Filler(thirdAt + outer.size() + 16 * kCluster, 23);
    Plant(image, outerAt, Bytes(outer.begin(), outer.begin() + static_cast<ptrdiff_t>(first)));
    Plant(image, innerAt, inner);
    Plant(image, secondAt, Bytes(outer.begin() + static_cast<ptrdiff_t>(first), outer.begin() + static_cast<ptrdiff_t>(second)));
    Plant(image, thirdAt, Bytes(outer.begin() + static_cast<ptrdiff_t>(second), outer.end()));
    for (const uint32_t blockSize : {512u, 4096u}) {
      ScanOptions options;
      options.blockSize = blockSize;
      const std::string label = std::string(words ? "deflated" : "stored") + ", blocks of " + std::to_string(blockSize);
      bool innerFound = false, outerStart = false;
      for (const Carved& file : ScanImage(image, options)) {
        if (file.startBlock == innerAt / blockSize && file.content == AsString(inner)) innerFound = true;
        if (file.startBlock == outerAt / blockSize && file.content.size() >= first &&
            file.content.compare(0, first, AsString(outer), 0, first) == 0)
          outerStart = true;
      }
      EXPECT_TRUE(innerFound) << label;
      EXPECT_TRUE(outerStart) << label;
    }
  }
}

// The same layout with the first fragment ending right where the outer's
// second member begins: the outer's walk goes on into the inner archive's
// first member and reaches the inner's end record, whose directory counts
// from the inner's first byte. The inner comes back intact, the outer up to
// its first fragment's end.
TEST(ZipCarver, AnArchiveWhereAFragmentEndsAtARecordIsFoundIntact) {
  TempDir folder("qx-zip-record-fragments");
  constexpr size_t kCluster = 4096;
  // A stored first member ("part0", no extra fields) of 4096 - 30 - 5 bytes
  // puts the second local header at 4096.
  const std::string source = folder.File("outer");
  std::filesystem::create_directories(source);
  std::mt19937 random(5);
  for (const auto& [name, bytes] : {std::pair<std::string, size_t>{"part0", kCluster - 35}, {"part1", 7000},
                                    {"part2", 5000}}) {
    std::string content(bytes, '\0');
    for (char& c : content) c = static_cast<char>(random());
    std::ofstream(source + "/" + name, std::ios::binary) << content;
  }
  ASSERT_TRUE(RunCommand({"sh", "-c", "cd '" + source + "' && zip -q -X -0 ../outer.zip part0 part1 part2"}).Ok());
  std::ifstream in(folder.File("outer.zip"), std::ios::binary);
  const Bytes outer{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(outer.size(), 3 * kCluster);
  ASSERT_EQ(LoadLe32(outer.data() + kCluster), 0x04034b50u) << "the second member is not at 4096";
  const Bytes inner = ZipToolArchive(folder, "inner", 3, 30000, true, 6);
  ASSERT_FALSE(inner.empty());

  const size_t outerAt = 6 * kCluster, innerAt = outerAt + kCluster;
  const size_t secondAt = innerAt + (inner.size() + kCluster - 1) / kCluster * kCluster;
  const size_t thirdAt = secondAt + kCluster + 2 * kCluster;
  Bytes image = Filler(thirdAt + outer.size() + 16 * kCluster, 29);
  Plant(image, outerAt, Bytes(outer.begin(), outer.begin() + kCluster));
  Plant(image, innerAt, inner);
  Plant(image, secondAt, Bytes(outer.begin() + kCluster, outer.begin() + 2 * kCluster));
  Plant(image, thirdAt, Bytes(outer.begin() + 2 * kCluster, outer.end()));
  for (const uint32_t blockSize : {512u, 4096u}) {
    ScanOptions options;
    options.blockSize = blockSize;
    const std::vector<Carved> found = ScanImage(image, options);
    bool innerFound = false, outerStart = false;
    for (const Carved& file : found) {
      if (file.startBlock == innerAt / blockSize && file.content == AsString(inner)) innerFound = true;
      if (file.startBlock == outerAt / blockSize &&
          file.content == AsString(Bytes(outer.begin(), outer.begin() + kCluster)))
        outerStart = true;
    }
    EXPECT_TRUE(innerFound) << "blocks of " << blockSize;
    EXPECT_TRUE(outerStart) << "blocks of " << blockSize;
  }
}

// A damaged archive (a compressed size no volume holds, a zip64 end record
// whose size passes the volume or 2^64) ends at the damaged record; the
// archive after it is found whole.
TEST(ZipCarver, AnArchiveAfterADamagedOneIsFoundIntact) {
  const ZipArchive intact = BuildZip(Members({"[Content_Types].xml", "word/document.xml"}));
  struct Damage {
    const char* label;
    void (*apply)(ZipArchive&);
  };
  const Damage damages[] = {
      {"compressed size 0xF0000000",
       [](ZipArchive& z) { StoreLe32(z.bytes.data() + z.localHeaders[1] + 18, 0xF0000000u); }},
      {"zip64 end record of 2^63 bytes",
       [](ZipArchive& z) {
         Bytes record(56, 0);
         StoreLe32(record.data(), 0x06064b50);
         StoreLe64(record.data() + 4, 1ull << 63);
         z.bytes.insert(z.bytes.begin() + static_cast<ptrdiff_t>(z.endRecord), record.begin(), record.end());
       }},
      {"zip64 end record whose length overflows",
       [](ZipArchive& z) {
         Bytes record(56, 0);
         StoreLe32(record.data(), 0x06064b50);
         StoreLe64(record.data() + 4, UINT64_MAX - 4);
         z.bytes.insert(z.bytes.begin() + static_cast<ptrdiff_t>(z.endRecord), record.begin(), record.end());
       }},
  };
  for (const Damage& damage : damages) {
    ZipArchive damaged = BuildZip(Members({"a.txt", "b.txt", "c.txt"}));
    damage.apply(damaged);
    Bytes image = ImageWith(damaged.bytes, 2 * 512);
    const uint64_t intactAt = 40 * 512;
    Plant(image, intactAt, intact.bytes);
    const auto found = ScanImage(image);
    bool intactFound = false;
    for (const Carved& file : found) {
      if (file.startBlock == intactAt / 512 && file.content == AsString(intact.bytes)) intactFound = true;
    }
    EXPECT_TRUE(intactFound) << damage.label;
  }
}

// A streamed member whose data descriptor lost its signature is never found
// to end: the next local header at a block start ends that archive where the
// search reached (reported, as everything found is) and starts its own carve.
TEST(ZipCarver, ALostStreamedMemberEndsAtTheNextArchive) {
  ZipArchive damaged = BuildZip({{"a.txt", ZipData(700, 1), true}, {"b.txt", ZipData(300, 2), false}});
  const size_t descriptor = damaged.localHeaders[0] + 30 + 5 + 700;
  ASSERT_EQ(LoadLe32(damaged.bytes.data() + descriptor), 0x08074b50u);
  StoreLe32(damaged.bytes.data() + descriptor, 0);
  const ZipArchive intact = BuildZip(Members({"[Content_Types].xml", "word/document.xml"}));
  const uint64_t damagedAt = 2 * 512, intactAt = 40 * 512;
  Bytes image = ImageWith(damaged.bytes, damagedAt);
  Plant(image, intactAt, intact.bytes);
  const auto found = ScanImage(image);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].startBlock, damagedAt / 512);
  EXPECT_GE(found[0].size, damaged.bytes.size());
  EXPECT_LE(damagedAt + found[0].size, intactAt + 512);
  EXPECT_EQ(found[0].content.substr(0, damaged.bytes.size()), AsString(damaged.bytes));
  EXPECT_EQ(found[1].startBlock, intactAt / 512);
  EXPECT_TRUE(found[1].content == AsString(intact.bytes));
}

// Local headers at 300 block starts, each claiming data that runs 150
// blocks on: each lies inside the previous one's member, and at most two ZIP
// carves ever walk at once (each carve is fed every later block).
TEST(ZipCarver, HeadersAtEveryBlockStartRunAtMostTwoCarves) {
  constexpr uint32_t kBlock = 512, kBlocks = 2000;
  Bytes disk = Filler(kBlocks * kBlock, 31);
  for (uint32_t b = 0; b < 300; ++b) {
    uint8_t* header = disk.data() + b * kBlock;
    std::fill(header, header + 30, 0);
    StoreLe32(header, 0x04034b50);
    StoreLe32(header + 18, 150 * kBlock);  // compressed size
    StoreLe16(header + 26, 1);             // name length
    header[30] = 'a';
  }
  MemoryVolumeReader volume(disk, kBlock);
  // The scanner looks one block behind each buffer: zeros before the first.
  Bytes withLookBehind(kBlock, 0);
  withLookBehind.insert(withLookBehind.end(), disk.begin(), disk.end());
  CDeepScanner scanner(&volume, nullptr);
  size_t most = 0;
  for (uint32_t b = 0; b < kBlocks; ++b) {
    scanner.ScanBuffer(withLookBehind.data() + (b + 1) * kBlock, kBlock, b);
    size_t zips = 0;
    for (const auto& carve : scanner.ActiveCarves())
      if (dynamic_cast<const CDeepZIP*>(carve.get()) != nullptr && !carve->IsFinished()) ++zips;
    most = std::max(most, zips);
  }
  EXPECT_LE(most, 2u);
}

TEST(ZipCarver, EndLostMemberReportsOnceWhatWasWalked) {
  MemoryVolumeReader volume(Bytes(64 * 512, 0), 512);
  CDeepScanner scanner(&volume, nullptr);
  auto carve = std::make_unique<CDeepZIP>(&scanner, 3);
  carve->flags.fill(true);
  carve->markContentTypes = carve->markXl = true;
  carve->inDescriptorSearch = true;
  carve->skip = 17;
  carve->size = 1000;
  auto* zip = static_cast<CDeepZIP*>(scanner.AddCarve(std::move(carve)));
  zip->EndLostMember();
  EXPECT_TRUE(zip->IsFinished());
  EXPECT_FALSE(zip->inDescriptorSearch);
  zip->EndLostMember();
  ASSERT_EQ(scanner.FoundFiles().size(), 1u);
  EXPECT_EQ(scanner.FoundFiles()[0]->size, 1000u);
  const std::string path = Utf8(scanner.FoundFiles()[0]->GetPath());
  EXPECT_TRUE(path.ends_with(".xlsx")) << path;
  scanner.RemoveFinishedCarves();
  EXPECT_TRUE(scanner.ActiveCarves().empty());
}

// An APK is reported below 4 GiB only: a carve whose walk reached 5 GiB (or
// 100 MiB) meets the end record.
TEST(ZipCarver, ApkOfFourGibibytesOrMoreIsDropped) {
  for (uint64_t size : {5ull << 30, 100ull << 20}) {
    MemoryVolumeReader volume(Bytes(64 * 512), 512);
    CDeepScanner scanner(&volume, nullptr);
    scanner.maxFileSize = 1ull << 40;
    auto carve = std::make_unique<CDeepZIP>(&scanner, 0);
    carve->flags.fill(true);
    carve->markAndroid = true;
    carve->size = size;
    CDeepZIP* zip = carve.get();
    scanner.AddCarve(std::move(carve));
    Bytes end(512, 0);
    StoreLe32(end.data(), 0x06054b50);
    zip->FeedBlock(end.data(), 512, 3);
    EXPECT_TRUE(zip->IsFinished());
    EXPECT_EQ(scanner.FoundFiles().size(), size < (4ull << 30) ? 1u : 0u) << size;
  }
}

Bytes Base(uint64_t startBlock, uint64_t size) {
  Bytes out = {static_cast<uint8_t>(startBlock), 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  const Bytes rest = {0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // counter, name, time
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Golden forms: a carve holding 40 gathered header bytes, and one searching
// for a data descriptor; flags and marks chosen so that the saved order
// (not the field order) shows.
TEST(ZipSavedForm, GoldenBytes) {
  CDeepZIP holding(nullptr, 3);
  holding.size = 0x1234;
  for (size_t i = 0; i < 40; ++i) holding.recordHeader[i] = static_cast<uint8_t>(i + 1);
  holding.skip = -40;
  holding.flags[CDeepZIP::kJar] = true;   // field 15, saved 13th
  holding.flags[CDeepZIP::kPptx] = true;  // field 13, saved 18th
  holding.flags[CDeepZIP::kSh3d] = true;
  holding.flags[CDeepZIP::kNotebook] = true;
  holding.markCdrRiff = true;  // first mark field, saved 6th
  holding.markAndroid = true;  // saved 16th
  holding.markPreviewJpg = true;
  holding.markHome = true;
  holding.markImsManifest = true;

  Bytes header(85, 0);
  for (size_t i = 0; i < 40; ++i) header[i] = static_cast<uint8_t>(i + 1);
  //                   xlsx docx zip pages odt sxc sxd sxi sxw odg ods odp key jar ipa enl apk mmap pptx ...
  const Bytes flags = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  //                   xl word pages odt sxc sxd cdr sxi sxw odg ods odp key ppt jar payload android ...
  const Bytes marks = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes group4 = {0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // skip -40
                        0,    1,    0,                                   // localRdf, previewJpg, search
                        0,    0,    0,    0,    0,    0,    0,    0};    // descriptorBlock
  //                   iba rp sh3d | sh3d iba rp indexXml previewPdf history home digests
  const Bytes group5 = {0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0};
  const Bytes group6 = {0, 1, 1, 0};  // layout, notebook, imsManifest, documentProperties
  const Bytes expected = Join({Base(3, 0x1234), header, flags, marks, group4, group5, group6});
  EXPECT_EQ(StoreForm(holding), expected);
  CDeepZIP loaded;
  ASSERT_TRUE(LoadForm(loaded, expected));
  EXPECT_EQ(StoreForm(loaded), expected);

  // Schema 6 has group 5 but not group 6; schema 5 neither.
  CDeepZIP six;
  ASSERT_TRUE(LoadForm(six, Join({Base(3, 0x1234), header, flags, marks, group4, group5}), 6));
  EXPECT_TRUE(six.markHome && six.flags[CDeepZIP::kSh3d]);
  EXPECT_FALSE(six.markImsManifest || six.flags[CDeepZIP::kNotebook]);
  CDeepZIP five;
  ASSERT_TRUE(LoadForm(five, Join({Base(3, 0x1234), header, flags, marks, group4}), 5));
  EXPECT_FALSE(five.markHome);

  CDeepZIP searching(nullptr, 7);
  searching.size = 100;
  searching.inDescriptorSearch = true;
  searching.descriptorBlock = 0x0102030405060708ull;
  searching.skip = 0;
  const Bytes searchGroup4 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8, 7, 6, 5, 4, 3, 2, 1};
  const Bytes none25(25, 0), none27(27, 0), none11(11, 0), none4(4, 0);
  EXPECT_EQ(StoreForm(searching),
            Join({Base(7, 100), Bytes(85, 0), none25, none27, searchGroup4, none11, none4}));
}

}  // namespace
}  // namespace qx::test
