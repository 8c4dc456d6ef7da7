// qxscan deep --save --stop-after, then qxscan resume: the resume's rows and
// written files alone equal those of one uninterrupted deep scan, whether the
// stop fell between files or inside one; the saved file is a saved scan that
// scan-info reads; a saved scan resumes on a copy of its image at another
// path, and is refused for another image and when it is already complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "common/byte_order.h"
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/planted_image.h"
#include "tests/deepscan/samples/media_tools.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

namespace stdfs = std::filesystem;

struct ResumeImage {
  TempDir dir{"qx-resume"};
  std::string image = dir.File("disk.img");
  uint64_t size = 0;
};

// Every sample of every built carver, planted in random fill with 512-byte
// blocks: several files cross the 64 KiB chunks a stop falls between.
void MakeImage(ResumeImage& r) {
  std::vector<CarverSample> samples;
  for (const CarverSampleBuilder& builder : CarverSampleBuilders())
    for (CarverSample& sample : builder.build(12)) samples.push_back(std::move(sample));
  PlantLayout layout;
  layout.seed = 12;
  const PlantedImage planted = PlantSamples(samples, layout);
  WriteFile(r.image, AsString(planted.bytes));
  r.size = planted.bytes.size();
}

TEST(DeepResume, AResumedScanPrintsAndWritesWhatAnUninterruptedScanDoes) {
  ResumeImage r;
  MakeImage(r);
  const CommandResult whole = RunQxscan(QXSCAN_PATH, {"deep", r.image, "--out", r.dir.File("whole")});
  ASSERT_TRUE(whole.Ok()) << whole.Describe();
  const auto wholeFiles = Md5sOfFilesBelow(r.dir.File("whole"));
  ASSERT_GE(wholeFiles.size(), 9u);

  for (uint64_t stopAfter : {uint64_t{1}, uint64_t{65536 * 2}, r.size / 2, r.size - 65536}) {
    SCOPED_TRACE("stop after " + std::to_string(stopAfter));
    const std::string tag = std::to_string(stopAfter);
    const std::string saved = r.dir.File("s" + tag + ".qxwscan");
    const CommandResult first = RunQxscan(QXSCAN_PATH, {"deep", r.image, "--out", r.dir.File("first" + tag),
                                                        "--save", saved, "--stop-after", tag});
    ASSERT_TRUE(first.Ok()) << first.Describe();
    EXPECT_NE(first.err.find("stopped"), std::string::npos) << first.err;

    const CommandResult info = RunQxscan(QXSCAN_PATH, {"scan-info", saved});
    ASSERT_TRUE(info.Ok()) << info.Describe();
    EXPECT_NE(info.out.find("completed\t0"), std::string::npos) << info.out;

    const std::string out = r.dir.File("resumed" + tag);
    const CommandResult resumed = RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", r.image, "--out", out});
    ASSERT_TRUE(resumed.Ok()) << resumed.Describe();
    EXPECT_EQ(resumed.out, whole.out);
    EXPECT_EQ(Md5sOfFilesBelow(out), wholeFiles);
  }
}

// Stops that fall inside a movie and inside a RealMedia file, whose carves
// keep state the saved form lacks (the atoms and chunks walked): the resume
// still gives every file back whole.
TEST(DeepResume, AStopInsideAnMp4OrARealMediaFileLosesNeither) {
  std::vector<CarverSample> samples;
  for (const CarverSample& sample : IsoMediaSamples(1))
    if (sample.label == "isom.mp4" || sample.label == "qt.mov") samples.push_back(sample);
  for (const CarverSample& sample : RmfSamples(1))
    if (sample.label == "a.rm" || sample.label == "RealAudio in a RealMedia file") samples.push_back(sample);
  QX_REQUIRE_FIXTURE(MediaToolsStatus());
  ASSERT_EQ(samples.size(), 4u);
  PlantLayout layout;
  layout.seed = 21;
  const PlantedImage planted = PlantSamples(samples, layout);
  ResumeImage r;
  // Chunks of zeros after the files, so that a stop in the last file is not
  // in the scan's last chunk.
  WriteFile(r.image, AsString(planted.bytes) + std::string(4 * 65536, '\0'));
  const CommandResult whole = RunQxscan(QXSCAN_PATH, {"deep", r.image, "--out", r.dir.File("whole")});
  ASSERT_TRUE(whole.Ok()) << whole.Describe();
  const auto wholeFiles = Md5sOfFilesBelow(r.dir.File("whole"));
  std::set<std::string> md5s;
  for (const auto& [path, md5] : wholeFiles) md5s.insert(md5);
  for (const PlantedFile& file : planted.files)
    EXPECT_TRUE(md5s.count(Md5Hex(AsString(file.content)))) << file.label;

  for (const PlantedFile& file : planted.files) {
    // Half way through the file: the save holds its carve.
    const uint64_t stopAfter = file.startBlock * planted.blockSize + file.content.size() / 2;
    SCOPED_TRACE(file.label);
    const std::string tag = std::to_string(stopAfter);
    const std::string saved = r.dir.File("s" + tag + ".qxwscan");
    ASSERT_TRUE(RunQxscan(QXSCAN_PATH, {"deep", r.image, "--out", r.dir.File("first" + tag), "--save", saved,
                                        "--stop-after", tag})
                    .Ok());
    const std::string out = r.dir.File("resumed" + tag);
    const CommandResult resumed = RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", r.image, "--out", out});
    ASSERT_TRUE(resumed.Ok()) << resumed.Describe();
    EXPECT_EQ(resumed.out, whole.out);
    EXPECT_EQ(Md5sOfFilesBelow(out), wholeFiles);
  }
}

TEST(DeepResume, ASavedScanIsRefusedForAnotherImageOrWhenComplete) {
  ResumeImage r;
  MakeImage(r);
  const std::string stopped = r.dir.File("stopped.qxwscan");
  ASSERT_TRUE(RunQxscan(QXSCAN_PATH, {"deep", r.image, "--out", r.dir.File("a"), "--save", stopped,
                                      "--stop-after", "65536"})
                  .Ok());
  // The same bytes under another path are the scanned image moved or
  // copied, which the scan's sample proves: the scan resumes on it. Other
  // bytes of the same size under another path are another disk.
  const std::string copy = r.dir.File("copy.img");
  stdfs::copy_file(r.image, copy);
  CommandResult run = RunQxscan(QXSCAN_PATH, {"resume", stopped, "--disk", copy, "--out", r.dir.File("c")});
  EXPECT_TRUE(run.Ok()) << run.Describe();
  const std::string other = r.dir.File("other.img");
  WriteFile(other, RandomBytes(stdfs::file_size(r.image), 5));
  run = RunQxscan(QXSCAN_PATH, {"resume", stopped, "--disk", other});
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  EXPECT_NE(run.err.find("another disk"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());

  const std::string complete = r.dir.File("complete.qxwscan");
  ASSERT_TRUE(RunQxscan(QXSCAN_PATH, {"deep", r.image, "--out", r.dir.File("b"), "--save", complete}).Ok());
  run = RunQxscan(QXSCAN_PATH, {"resume", complete, "--disk", r.image});
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  EXPECT_NE(run.err.find("already complete"), std::string::npos) << run.err;

  // Not a saved scan at all.
  WriteFile(r.dir.File("junk.qxwscan"), "not a saved scan");
  run = RunQxscan(QXSCAN_PATH, {"resume", r.dir.File("junk.qxwscan"), "--disk", r.image});
  EXPECT_EQ(run.exitCode, 2) << run.Describe();

  // The save path on the image being read is refused before anything is read.
  run = RunQxscan(QXSCAN_PATH, {"deep", r.image, "--out", r.dir.File("c"), "--save", r.image});
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
}

// A memory card's image at `image`: a FAT16 volume of 16 MiB whose files,
// one per content, were deleted, so that the deep scan carves them from its
// free space.
FixtureStatus MakeCard(const std::string& image, const std::vector<std::string>& contents,
                       const std::string& extension) {
  std::vector<ImageFile> files;
  std::vector<std::string> names;
  for (const std::string& content : contents) {
    names.push_back("IMG" + std::to_string(names.size()) + "." + extension);
    files.push_back({names.back(), content});
  }
  std::error_code ignored;
  stdfs::remove(image, ignored);
  FatOptions options;
  options.fatBits = 16;
  options.sizeBytes = 16u << 20;
  FixtureStatus made = MakeFatImage(image, options, files);
  return made.ok() ? DeleteFatFiles(image, names) : made;
}

std::vector<std::string> JpegContents(uint64_t seed) {
  std::vector<std::string> contents;
  for (const CarverSample& sample : JpegSamples(seed)) contents.push_back(AsString(sample.file));
  return contents;
}

// Cuts the sample of the disk out of a saved scan: what earlier versions
// wrote.
void DropDiskSample(const std::string& saved) {
  std::string bytes = ReadFile(saved);
  const size_t at = bytes.find("QXDISKFP");
  ASSERT_NE(at, std::string::npos);
  bytes.erase(at, bytes.size() - 8 - at);
  WriteFile(saved, bytes);
}

// A saved deep scan of one card's image, resumed after another card of the
// same size was imaged to the same file name: the key (the path's hash and
// the size) is the same, the bytes are not. The resume is refused naming the
// saved scan and the image, and writes nothing; with the first card's image
// back it goes on. A saved scan of an earlier version, without a sample of
// its disk, is told by its carved files, which no longer start with their
// kind's signature on the other card.
TEST(DeepResume, ASavedScanIsRefusedWhenAnotherDiskWasImagedToItsPath) {
  struct Case {
    const char* what;
    bool withoutSample;
    std::string stopAfter;
    std::string refusal;
  };
  const Case cases[] = {
      {"with a sample of its disk", false, "65536", "sampled places hold other bytes"},
      {"saved by an earlier version", true, std::to_string(8u << 20),
       "carved files sampled no longer start with their kind's signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("qx-resume-swap");
    const std::string image = dir.File("card.img");
    QX_REQUIRE_FIXTURE(MakeCard(image, JpegContents(1), "jpg"));
    const std::string saved = dir.File("card.qxwscan");
    const CommandResult first = RunQxscan(
        QXSCAN_PATH, {"deep", image, "--out", dir.File("first"), "--save", saved, "--stop-after", c.stopAfter});
    ASSERT_TRUE(first.Ok()) << first.Describe();
    ASSERT_NE(first.err.find("stopped"), std::string::npos) << first.err;
    if (c.withoutSample) {
      ASSERT_FALSE(Md5sOfFilesBelow(dir.File("first")).empty()) << first.out;
      DropDiskSample(saved);
    }
    stdfs::copy_file(image, dir.File("first-card.img"));

    // The other card holds other pictures, or other kinds of files.
    std::vector<std::string> others;
    for (const std::string& jpeg : JpegContents(1)) others.push_back(RandomBytes(jpeg.size(), jpeg.size()));
    QX_REQUIRE_FIXTURE(c.withoutSample ? MakeCard(image, others, "dat") : MakeCard(image, JpegContents(2), "jpg"));
    ASSERT_EQ(stdfs::file_size(image), stdfs::file_size(dir.File("first-card.img")));
    const std::string out = dir.File("out");
    const CommandResult run = RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", image, "--out", out});
    EXPECT_EQ(run.exitCode, 2) << run.Describe();
    EXPECT_NE(run.err.find(saved + ": cannot be resumed: " + image + " is not the disk the scan was made on"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_TRUE(Md5sOfFilesBelow(out).empty());

    stdfs::copy_file(dir.File("first-card.img"), image, stdfs::copy_options::overwrite_existing);
    const CommandResult back = RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", image, "--out", out});
    if (c.withoutSample) {
      // Nor does a save of an earlier version hold its files' checks: they
      // are written, said unverified.
      EXPECT_EQ(back.exitCode, 1) << back.Describe();
      EXPECT_NE(back.err.find("carved file(s) recovered unverified"), std::string::npos) << back.err;
    } else {
      ASSERT_TRUE(back.Ok()) << back.Describe();
    }
    EXPECT_FALSE(Md5sOfFilesBelow(out).empty()) << back.out;
  }
}

// One row of qxscan deep's output: path, size, first block, blocks.
struct Row {
  std::string path;
  uint64_t size = 0;
  uint64_t start = 0;
};

// The line qxscan printed on stderr for the file at `path` (empty: none).
std::string ErrorLineOf(const std::string& err, const std::string& path) {
  const size_t line = err.find("qxscan deep: " + path + ": ");
  if (line == std::string::npos) return {};
  return err.substr(line, err.find('\n', line) - line);
}

std::vector<Row> RowsOf(const std::string& out) {
  std::vector<Row> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Row row;
    std::string size, start;
    if (!std::getline(fields, row.path, '\t') || !std::getline(fields, size, '\t') ||
        !std::getline(fields, start, '\t') || size.empty() || !std::isdigit(static_cast<unsigned char>(size[0])))
      continue;
    row.size = std::stoull(size);
    row.start = std::stoull(start);
    rows.push_back(row);
  }
  return rows;
}

// Rewrites the found files' checks of a saved scan in the form the previous
// version wrote: first-block checks alone (form 1).
void RewriteChecksInTheEarlierForm(const std::string& saved) {
  std::string bytes = ReadFile(saved);
  const size_t at = bytes.find("QXFBLOCK");
  ASSERT_NE(at, std::string::npos);
  const auto* form = reinterpret_cast<const uint8_t*>(bytes.data()) + at + 8;
  ASSERT_EQ(LoadLe32(form), 2u);
  const uint32_t count = LoadLe32(form + 4);
  constexpr size_t kEntryBytes = 25;  // index, first-block bytes and hash, content flag and check
  ASSERT_EQ(at + 16 + count * kEntryBytes + 8, bytes.size()) << "the checks end before the trailer";
  std::string entries;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = form + 8 + i * kEntryBytes;
    if (LoadLe32(entry + 4) == 0) continue;  // a content check alone has no place in the earlier form
    entries.append(reinterpret_cast<const char*>(entry), 16);
    ++kept;
  }
  uint8_t head[8];
  StoreLe32(head, 1);
  StoreLe32(head + 4, kept);
  bytes.replace(at, bytes.size() - 8 - at, "QXFBLOCK" + std::string(reinterpret_cast<char*>(head), 8) + entries);
  WriteFile(saved, bytes);
}

// Disks cloned from one master image (a fleet's laptops): the same name and
// size, most bytes the same, but the files since written differ. A deep scan
// stopped on one card and resumed on its clone passes the disk sample (the
// common bytes outvote the rest), so each found file's own first-block check
// must tell: the files whose first block holds other bytes on the clone are
// failed with the reason and never written; the others are written as on
// the first card, and the run says a file failed (exit 1). A scan saved by
// the previous version, with first-block checks alone, tells them as well.
TEST(DeepResume, AResumeOnACloneFailsTheFilesWhoseFirstBlockDiffers) {
  for (const bool earlierForm : {false, true}) {
    SCOPED_TRACE(earlierForm ? "checks of the earlier form" : "checks of the current form");
    TempDir dir("qx-resume-clone");
    const std::string image = dir.File("card.img");
    QX_REQUIRE_FIXTURE(MakeCard(image, JpegContents(3), "jpg"));
    const std::string saved = dir.File("card.qxwscan");
    const CommandResult first = RunQxscan(QXSCAN_PATH, {"deep", image, "--out", dir.File("first"), "--save",
                                                        saved, "--stop-after", std::to_string(12u << 20)});
    ASSERT_TRUE(first.Ok()) << first.Describe();
    ASSERT_NE(first.err.find("stopped"), std::string::npos) << first.err;
    const std::vector<Row> found = RowsOf(first.out);
    ASSERT_GE(found.size(), 3u) << first.out;
    const size_t blockAt = first.err.find("-byte blocks");
    ASSERT_NE(blockAt, std::string::npos) << first.err;
    const uint64_t blockSize = std::stoull(first.err.substr(first.err.rfind(' ', blockAt) + 1));
    if (earlierForm) {
      ASSERT_NO_FATAL_FAILURE(RewriteChecksInTheEarlierForm(saved));
    }

    // The clone: the same image with other bytes at the start of two of the
    // found files (a byte in the middle of their first 512).
    std::string clone = ReadFile(image);
    std::set<std::string> changed;
    for (size_t i : {size_t{0}, found.size() - 1}) {
      const uint64_t at = found[i].start * blockSize + 300;
      ASSERT_LT(at, clone.size());
      clone[at] = static_cast<char>(clone[at] ^ 0x5A);
      changed.insert(found[i].path);
    }
    WriteFile(image, clone);

    const std::string out = dir.File("out");
    const CommandResult run = RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", image, "--out", out});
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_EQ(run.err.find("unverified"), std::string::npos) << run.err;
    const std::map<std::string, std::string> written = Md5sOfFilesBelow(out);
    const std::map<std::string, std::string> fromFirst = Md5sOfFilesBelow(dir.File("first"));
    for (const Row& row : found) {
      SCOPED_TRACE(row.path);
      std::string relative = row.path;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      relative.erase(0, relative.find_first_not_of('/'));
      if (changed.count(row.path)) {
        EXPECT_NE(ErrorLineOf(run.err, row.path)
                      .find("the disk holds other bytes here now than when the scan found this file"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(written.count(relative), 0u);
      } else {
        ASSERT_EQ(fromFirst.count(relative), 1u);
        EXPECT_EQ(written.count(relative) ? written.at(relative) : std::string(), fromFirst.at(relative));
      }
    }
  }
}

// Office documents made from one template, as a word processor writes them:
// ZIP archives whose first entry ("[Content_Types].xml", stored) is the same
// in every document, so that each opens with the same `common` bytes, and
// whose second entry holds the document's own text. The document of one
// index has one size in every set; `seed` chooses the texts.
std::vector<std::string> OfficeDocuments(const TempDir& dir, const std::string& set, size_t common,
                                         uint64_t seed) {
  constexpr size_t kLocalHeader = 30;
  const std::string typesName = "[Content_Types].xml";
  std::string types = "<?xml version=\"1.0\"?><Types>";
  while (types.size() < common - kLocalHeader - typesName.size())
    types += "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  types.resize(common - kLocalHeader - typesName.size());
  std::vector<std::string> documents;
  for (size_t i = 0; i < 8; ++i) {
    const std::string folder = dir.File(set + std::to_string(i));
    stdfs::create_directories(folder + "/word");
    WriteFile(folder + "/" + typesName, types);
    std::string text = RandomBytes(20000 + 7000 * i, seed * 100 + i);
    for (char& c : text) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    WriteFile(folder + "/word/document.xml", "<w:document>" + text + "</w:document>");
    const CommandResult zipped =
        RunShell("cd '" + folder + "' && touch -d '2021-03-04 05:06:07' '" + typesName +
                 "' word/document.xml && TZ=UTC zip -q -X -0 doc.docx '" + typesName + "' word/document.xml");
    if (!zipped.Ok()) return {};
    documents.push_back(ReadFile(folder + "/doc.docx"));
  }
  return documents;
}

// The documents' rows of a deep scan's output.
std::vector<Row> DocumentRows(const std::string& out) {
  std::vector<Row> rows = RowsOf(out);
  std::erase_if(rows, [](const Row& row) { return !row.path.ends_with(".docx"); });
  return rows;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Laptops cloned from one master image, each with its own documents since
// written at the same places: documents of one template share their first
// kilobytes (2,232 bytes of a common first entry, or more than a 4 KiB
// block), so their first bytes pass on the clone. A scan stopped on one and
// resumed on the other fails every document, whose bytes differ, with the
// reason and writes none of them; resumed on the disk it was made on, it
// writes every document whole.
TEST(DeepResume, AResumeOnACloneFailsEveryDocumentOfOneTemplateWhoseBytesDiffer) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  struct Case {
    const char* what;
    size_t common;
  };
  const Case cases[] = {{"a first entry of 2,232 bytes", 2232}, {"a first entry past 4 KiB", 6144}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("qx-resume-documents");
    const std::vector<std::string> ours = OfficeDocuments(dir, "ours", c.common, 1);
    const std::vector<std::string> theirs = OfficeDocuments(dir, "theirs", c.common, 2);
    ASSERT_EQ(ours.size(), 8u);
    ASSERT_EQ(theirs.size(), 8u);
    for (size_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(ours[i].size(), theirs[i].size());
      ASSERT_EQ(ours[i].substr(0, c.common), theirs[0].substr(0, c.common));
      ASSERT_NE(ours[i], theirs[i]);
    }
    const std::string image = dir.File("laptop.img");
    QX_REQUIRE_FIXTURE(MakeCard(image, ours, "docx"));
    const std::string saved = dir.File("laptop.qxwscan");
    const CommandResult first = RunQxscan(QXSCAN_PATH, {"deep", image, "--out", dir.File("first"), "--save",
                                                        saved, "--stop-after", std::to_string(12u << 20)});
    ASSERT_TRUE(first.Ok()) << first.Describe();
    ASSERT_NE(first.err.find("stopped"), std::string::npos) << first.err;
    const std::vector<Row> found = DocumentRows(first.out);
    ASSERT_EQ(found.size(), ours.size()) << first.out;

    // The clone: every document of ours replaced by one of theirs, at its place.
    const std::string original = ReadFile(image);
    std::string clone = original;
    for (size_t i = 0; i < ours.size(); ++i) {
      const size_t at = clone.find(ours[i]);
      ASSERT_NE(at, std::string::npos) << i;
      clone.replace(at, theirs[i].size(), theirs[i]);
    }
    WriteFile(image, clone);
    const std::string out = dir.File("out");
    const CommandResult run = RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", image, "--out", out});
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    for (const Row& row : found) {
      SCOPED_TRACE(row.path);
      EXPECT_NE(ErrorLineOf(run.err, row.path)
                    .find("the disk holds other bytes here now than when the scan found this file"),
                std::string::npos)
          << run.err;
    }
    std::set<std::string> oursMd5, written;
    for (const std::string& document : ours) oursMd5.insert(Md5Hex(document));
    for (const auto& [path, md5] : Md5sOfFilesBelow(out))
      if (path.ends_with(".docx")) written.insert(md5);
    EXPECT_TRUE(written.empty()) << run.out;

    // On the disk it was made on every document comes back whole.
    WriteFile(image, original);
    const std::string back = dir.File("back");
    const CommandResult again = RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", image, "--out", back});
    ASSERT_TRUE(again.Ok()) << again.Describe();
    written.clear();
    for (const auto& [path, md5] : Md5sOfFilesBelow(back))
      if (path.ends_with(".docx")) written.insert(md5);
    EXPECT_EQ(written, oursMd5);
  }
}

// A saved scan without its files' checks (saved by the previous version, or
// the block cut out): the resume writes every document, each row saying its
// bytes could not be compared, and the log says so once for all of them.
TEST(DeepResume, ASavedScanWithoutChecksWritesItsCarvedFilesUnverified) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  TempDir dir("qx-resume-unchecked");
  const std::vector<std::string> documents = OfficeDocuments(dir, "doc", 2232, 3);
  ASSERT_EQ(documents.size(), 8u);
  const std::string image = dir.File("laptop.img");
  QX_REQUIRE_FIXTURE(MakeCard(image, documents, "docx"));
  const std::string saved = dir.File("laptop.qxwscan");
  const CommandResult first = RunQxscan(QXSCAN_PATH, {"deep", image, "--out", dir.File("first"), "--save",
                                                      saved, "--stop-after", std::to_string(12u << 20)});
  ASSERT_TRUE(first.Ok()) << first.Describe();
  const std::vector<Row> found = DocumentRows(first.out);
  ASSERT_EQ(found.size(), documents.size()) << first.out;
  std::string bytes = ReadFile(saved);
  const size_t at = bytes.find("QXFBLOCK");
  ASSERT_NE(at, std::string::npos);
  bytes.erase(at, bytes.size() - 8 - at);
  WriteFile(saved, bytes);

  const std::string out = dir.File("out");
  const CommandResult run = RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", image, "--out", out});
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  for (const Row& row : found) {
    SCOPED_TRACE(row.path);
    EXPECT_NE(ErrorLineOf(run.err, row.path).find("unverified: the scan holds no check of the file's bytes"),
              std::string::npos)
        << run.err;
  }
  // The rows of every file found before the save say it, and the log once
  // for all of them.
  const size_t carved = RowsOf(first.out).size();
  EXPECT_EQ(Occurrences(run.err, "holds no check of the file's bytes"), carved) << run.err;
  EXPECT_EQ(Occurrences(run.err, "carved file(s) recovered unverified"), 1u) << run.err;
  EXPECT_NE(run.err.find(std::to_string(carved) + " carved file(s) recovered unverified"), std::string::npos)
      << run.err;
  std::set<std::string> expected, written;
  for (const std::string& document : documents) expected.insert(Md5Hex(document));
  for (const auto& [path, md5] : Md5sOfFilesBelow(out))
    if (path.ends_with(".docx")) written.insert(md5);
  EXPECT_EQ(written, expected);
}

// A partition formatted again with another block size between the save and
// the resume: every saved position counts blocks of the old size, so carving
// on would place files at other bytes. The resume is refused with the reason;
// over the file system it was saved on, it goes on.
TEST(DeepResume, ASavedScanIsRefusedOverBlocksOfAnotherSize) {
  TempDir dir("qx-resume-blocks");
  const std::string image = dir.File("ext4.img");
  Ext4Options options;
  options.sizeBytes = 8u << 20;
  options.blockSize = 1024;
  QX_REQUIRE_FIXTURE(MakeExt4Image(image, options, {}));
  const std::string saved = dir.File("stopped.qxwscan");
  const CommandResult first = RunQxscan(
      QXSCAN_PATH, {"deep", image, "--out", dir.File("first"), "--save", saved, "--stop-after", "65536"});
  ASSERT_TRUE(first.Ok()) << first.Describe();
  ASSERT_NE(first.err.find("stopped"), std::string::npos) << first.err;

  // The unpartitioned image is also the raw whole disk of 512-byte blocks at
  // the same place: the resume goes on over the file system it was saved on.
  const CommandResult same = RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", image, "--out", dir.File("same")});
  EXPECT_TRUE(same.Ok()) << same.Describe();

  options.blockSize = 4096;
  QX_REQUIRE_FIXTURE(MakeExt4Image(image, options, {}));
  const CommandResult run = RunQxscan(QXSCAN_PATH, {"resume", saved, "--disk", image, "--out", dir.File("r")});
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  EXPECT_NE(run.err.find("cannot be resumed: the saved scan counts blocks of 1024 bytes but the volume's blocks are"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_FALSE(stdfs::exists(dir.File("r")) && !stdfs::is_empty(dir.File("r")));
}

// Points the data folder (XDG_DATA_HOME, which qxscan inherits) at a folder
// for its lifetime.
class ScopedDataFolder {
 public:
  explicit ScopedDataFolder(const std::string& folder) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
  }
  ~ScopedDataFolder() {
    if (previous_)
      setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }

 private:
  std::optional<std::string> previous_;
};

TEST(DeepResume, AResumeFindsItsImageByKeyAmongTheImagesScannedBefore) {
  ResumeImage r;
  MakeImage(r);
  ScopedDataFolder data(r.dir.File("data"));
  const CommandResult whole = RunQxscan(QXSCAN_PATH, {"deep", r.image, "--out", r.dir.File("whole")});
  ASSERT_TRUE(whole.Ok()) << whole.Describe();
  const std::string saved = r.dir.File("stopped.qxwscan");
  ASSERT_TRUE(RunQxscan(QXSCAN_PATH, {"deep", r.image, "--out", r.dir.File("first"), "--save", saved,
                                      "--stop-after", std::to_string(r.size / 3)})
                  .Ok());
  // No --disk: the image is found by the key the saved scan holds.
  const CommandResult resumed = RunQxscan(QXSCAN_PATH, {"resume", saved, "--out", r.dir.File("resumed")});
  ASSERT_TRUE(resumed.Ok()) << resumed.Describe();
  EXPECT_EQ(resumed.out, whole.out);
  EXPECT_EQ(Md5sOfFilesBelow(r.dir.File("resumed")), Md5sOfFilesBelow(r.dir.File("whole")));

  // A data folder that remembers no image: the disk is not found.
  ScopedDataFolder empty(r.dir.File("empty"));
  const CommandResult lost = RunQxscan(QXSCAN_PATH, {"resume", saved});
  EXPECT_EQ(lost.exitCode, 2) << lost.Describe();
  EXPECT_NE(lost.err.find("another disk"), std::string::npos) << lost.err;
  EXPECT_TRUE(lost.out.empty());
}

}  // namespace
}  // namespace qx::test
