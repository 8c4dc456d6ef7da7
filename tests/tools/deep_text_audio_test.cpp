// qxscan deep with the text and audio carvers: a name taken from a file's
// text cannot climb out of --out, the exclusion list turns text kinds off
// only when asked (one counter numbers every text kind), and one recording
// reported by both MP3 carvers under one path is written twice, the second
// under a numbered name, as is a "gpx" of each of the two carvers that report
// that extension (GPS exchange text and Guitar Pro 6).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/deepscan/samples/mpeg_audio_samples.h"
#include "tests/deepscan/samples/sample_bytes.h"
#include "tests/deepscan/scan_harness.h"
#include "tests/support/support.h"

namespace qx::test {

namespace {

namespace stdfs = std::filesystem;

// Texts (each ended by a zero byte) at blocks 4, 12, 20... of a zero image.
std::string ImageOfTexts(TempDir& dir, const std::vector<std::string>& texts, const Bytes& extra = {}) {
  Bytes image(256 * 1024, 0);
  uint64_t block = 4;
  for (const std::string& text : texts) {
    Plant(image, block * 512, text);
    block += 8 + text.size() / 512;
  }
  Plant(image, 128 * 1024, extra);
  const std::string path = dir.File("disk.img");
  WriteFile(path, AsString(image));
  return path;
}

TEST(DeepTextAudio, ANameFromTheTextLandsInsideTheDestination) {
  TempDir dir("qx-deep-text");
  const std::string header = "//\n//  ..\\..\\..\\x.h\n//\n#include <stdio.h>\nint main(void);\n";
  const std::string slashes = "//\n//  ../../../../tmp/y.h\n//\n#define Y 1\n";
  const std::string image = ImageOfTexts(dir, {header, slashes});
  const std::string out = dir.MakeSubdir("out");
  const CommandResult deep = RunQxscan(QXSCAN_PATH, {"deep", image, "--out", out});
  ASSERT_TRUE(deep.Ok()) << deep.Describe();
  const auto files = Md5sOfFilesBelow(out);
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.count("Documents/h/x.h"), 1u) << deep.out;
  EXPECT_EQ(files.count("Documents/h/y.h"), 1u) << deep.out;
  EXPECT_EQ(ReadFile(out + "/Documents/h/x.h"), header);
  // Nothing beside the destination.
  size_t entries = 0;
  for (const auto& entry : stdfs::directory_iterator(dir.Path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // disk.img and out
}

TEST(DeepTextAudio, WebPagesAndPlainXmlAreCarvedUnlessExcluded) {
  TempDir dir("qx-deep-exclude");
  const std::string image = ImageOfTexts(dir, {"<!DOCTYPE html><html><body>page</body></html>\n",
                                               "<?xml version=\"1.0\"?><note/>\n", "{\\rtf1 text}\n"});
  const CommandResult all = RunQxscan(QXSCAN_PATH, {"deep", image, "--out", dir.MakeSubdir("all")});
  ASSERT_TRUE(all.Ok()) << all.Describe();
  const auto everything = Md5sOfFilesBelow(dir.File("all"));
  EXPECT_EQ(everything.count("Documents/html/file000000.html"), 1u) << all.out;
  EXPECT_EQ(everything.count("Documents/xml/file000001.xml"), 1u) << all.out;
  EXPECT_EQ(everything.count("Documents/rtf/file000002.rtf"), 1u) << all.out;

  const CommandResult defaults =
      RunQxscan(QXSCAN_PATH, {"deep", image, "--out", dir.MakeSubdir("defaults"), "--exclude", "xml;html"});
  ASSERT_TRUE(defaults.Ok()) << defaults.Describe();
  const auto kept = Md5sOfFilesBelow(dir.File("defaults"));
  EXPECT_EQ(kept.size(), 1u) << defaults.out;
  EXPECT_EQ(kept.count("Documents/rtf/file000000.rtf"), 1u) << defaults.out;
}

TEST(DeepTextAudio, OneRecordingFromBothMp3CarversIsWrittenTwice) {
  TempDir dir("qx-deep-mp3");
  const Bytes mp3 =
      Join({Id3v2Tag(800, false, 1), MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 12, 2, 0x00), Id3v1Tag(3)});
  const std::string image = ImageOfTexts(dir, {}, mp3);
  const std::string out = dir.MakeSubdir("out");
  const CommandResult deep = RunQxscan(QXSCAN_PATH, {"deep", image, "--out", out});
  ASSERT_TRUE(deep.Ok()) << deep.Describe();
  const auto files = Md5sOfFilesBelow(out);
  ASSERT_EQ(files.size(), 2u) << deep.out;
  const std::string md5 = Md5Hex(AsString(mp3));
  for (const auto& [path, sum] : files) {
    EXPECT_EQ(path.rfind("Audio/mp3/", 0), 0u) << path;
    EXPECT_EQ(sum, md5) << path;
  }
}

TEST(DeepTextAudio, AGpsTrackAndAGuitarProScoreAtOnePathAreBothWritten) {
  TempDir dir("qx-deep-gpx");
  const std::string track =
      "<?xml version=\"1.0\"?>\n<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\">\n"
      "<trk><trkseg><trkpt lat=\"48.2\" lon=\"16.4\"/></trkseg></trk>\n</gpx>\n";
  // A Guitar Pro 6 container ends 2 bytes into its four zero bytes.
  const Bytes score = Join({Text("BCFZ"), Le32(4), Body(3000, 1, true), Zeros(2)});
  const std::string image = ImageOfTexts(dir, {track}, score);
  const std::string out = dir.MakeSubdir("out");
  const CommandResult deep = RunQxscan(QXSCAN_PATH, {"deep", image, "--out", out});
  ASSERT_TRUE(deep.Ok()) << deep.Describe();
  // Both carvers number their own files: the two are reported at one path.
  const std::string reported = "\\Documents\\gpx\\file000000.gpx\t";
  const size_t first = deep.out.find(reported);
  ASSERT_NE(first, std::string::npos) << deep.out;
  EXPECT_NE(deep.out.find(reported, first + 1), std::string::npos) << deep.out;
  const auto files = Md5sOfFilesBelow(out);
  ASSERT_EQ(files.size(), 2u) << deep.out;
  std::multiset<std::string> sums;
  for (const auto& [path, sum] : files) {
    EXPECT_EQ(path.rfind("Documents/gpx/", 0), 0u) << path;
    sums.insert(sum);
  }
  EXPECT_EQ(sums, (std::multiset<std::string>{Md5Hex(track), Md5Hex(AsString(score))}));
}

}  // namespace
}  // namespace qx::test
