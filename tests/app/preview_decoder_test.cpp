// The preview helper as QX uses it: the real qx-preview-decoder over pictures
// made by Debian's own tools, hostile and damaged files that must end as "no
// picture" with QX unharmed, and stand-in helpers that hang, crash or answer
// nonsense, each costing one preview only.
#include "app/preview/preview_helper.h"
#include "app/preview/decoder/preview_decode.h"

#include "tests/app/dng_sample.h"
#include "tests/app/heif_sample.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace qx::preview {
namespace {

using qx::test::RunCommand;
using qx::test::RunShell;
using qx::test::TempDir;

const QSize kBox(320, 320);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QImage DecodeFile(PreviewHelper& helper, const std::string& path, const std::string& extension, QSize box = kBox) {
  const std::string bytes = ReadAll(path);
  return helper.Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), extension, box);
}

// The pictures every case decodes, made once for the suite.
class PreviewDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("qx-preview");
    const std::string solid = "xc:rgb(200,40,30)";
    const auto make = [](const std::vector<std::string>& argv) {
      const auto result = RunCommand(argv);
      if (!result.Ok()) failures_ += argv.back() + ": " + result.Describe() + "\n";
    };
    for (const char* ext : {"jpg", "gif", "bmp", "tif", "webp", "tga", "psd", "ppm", "pcx"})
      make({"convert", "-size", "640x480", solid, File(std::string("photo.") + ext)});
    make({"convert", "-size", "640x480", "xc:rgba(200,40,30,0.5)", "PNG32:" + File("alpha.png")});
    make({"convert", "-size", "16x16", solid, File("icon.ico")});
    make({"opj_compress", "-i", File("photo.ppm"), "-o", File("photo.jp2")});
    // heif-enc misreads palette PNGs: the source is plain RGB.
    make({"convert", "-size", "640x480", solid, "PNG24:" + File("source.png")});
    make({"heif-enc", "-q", "90", "-o", File("photo.heic"), File("source.png")});
    make({"heif-enc", "-q", "90", "-t", "400", "-o", File("thumbnailed.heic"), File("source.png")});
    make({"convert", "-size", "640x480", "plasma:", "-quality", "90", File("noise.jpg")});
    // JPEGs of the other kinds cameras and editors write: grey, CMYK (left
    // to Qt's reader), progressive, and chroma at full resolution.
    make({"convert", "-size", "640x480", "xc:rgb(90,90,90)", "-colorspace", "Gray", File("grey.jpg")});
    make({"convert", "-size", "640x480", solid, "-colorspace", "CMYK", File("cmyk.jpg")});
    make({"convert", "-size", "640x480", solid, "-interlace", "Plane", File("progressive.jpg")});
    make({"convert", "-size", "640x480", solid, "-sampling-factor", "1x1", File("full-chroma.jpg")});
    // Camera raws: a DNG with the photo as its embedded preview over 640 x
    // 480 of raw data, and one of 1280 x 960 without a preview.
    test::DngSample withPreview;
    withPreview.previewJpeg = ReadAll(File("photo.jpg"));
    withPreview.previewWidth = 640;
    withPreview.previewHeight = 480;
    WriteAll(File("preview.dng"), test::MakeDng(withPreview));
    test::DngSample rawOnly;
    rawOnly.width = 1280;
    rawOnly.height = 960;
    WriteAll(File("raw.dng"), test::MakeDng(rawOnly));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(failures_.empty()) << failures_; }

  static std::string File(const std::string& name) { return dir_->File(name); }

  static TempDir* dir_;
  static std::string failures_;
};
TempDir* PreviewDecoderTest::dir_ = nullptr;
std::string PreviewDecoderTest::failures_;

struct PictureCase {
  const char* file;
  const char* extension;
  QSize box;
  QSize expected;
  QRgb centre;  // premultiplied
  int tolerance;
};

::testing::AssertionResult ColourNear(QRgb got, QRgb want, int tolerance) {
  const int worst = std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                              std::abs(qBlue(got) - qBlue(want)), std::abs(qAlpha(got) - qAlpha(want))});
  if (worst <= tolerance) return ::testing::AssertionSuccess();
  char text[96];
  std::snprintf(text, sizeof text, "got #%08x, want #%08x (off by %d)", got, want, worst);
  return ::testing::AssertionFailure() << text;
}

TEST_F(PreviewDecoderTest, RealHelperDecodesEachFormatToTheBoxWithItsColour) {
  const QRgb red = qRgba(200, 40, 30, 255);
  const PictureCase cases[] = {
      {"photo.jpg", "jpg", kBox, QSize(320, 240), red, 12},
      {"grey.jpg", "jpg", kBox, QSize(320, 240), qRgb(90, 90, 90), 3},
      {"cmyk.jpg", "jpg", kBox, QSize(320, 240), red, 12},
      {"progressive.jpg", "jpg", kBox, QSize(320, 240), red, 12},
      {"full-chroma.jpg", "jpg", kBox, QSize(320, 240), red, 12},
      // Decoded whole (the scale that covers it), then averaged into 350 x 262.
      {"photo.jpg", "jpg", QSize(350, 350), QSize(350, 262), red, 12},
      {"alpha.png", "png", kBox, QSize(320, 240), qRgba(100, 20, 15, 128), 2},
      {"photo.gif", "gif", kBox, QSize(320, 240), red, 2},
      {"photo.bmp", "bmp", kBox, QSize(320, 240), red, 0},
      {"icon.ico", "ico", kBox, QSize(16, 16), red, 0},
      {"photo.tif", "tif", kBox, QSize(320, 240), red, 0},
      {"photo.webp", "webp", kBox, QSize(320, 240), red, 12},
      {"photo.tga", "tga", kBox, QSize(320, 240), red, 0},
      {"photo.ppm", "ppm", kBox, QSize(320, 240), red, 0},
      // Through FreeImage.
      {"photo.psd", "psd", kBox, QSize(320, 240), red, 0},
      {"photo.pcx", "pcx", kBox, QSize(320, 240), red, 0},
      {"photo.jp2", "jp2", kBox, QSize(320, 240), red, 0},
      // Through libheif: the whole picture, and the stored 400-pixel
      // thumbnail (large enough for the box).
      {"photo.heic", "heic", kBox, QSize(320, 240), red, 12},
      {"thumbnailed.heic", "heic", kBox, QSize(320, 240), red, 12},
      // Never scaled up: a small box wins, a large one keeps the size.
      {"photo.jpg", "jpg", QSize(2000, 2000), QSize(640, 480), red, 12},
      {"photo.bmp", "bmp", QSize(100, 400), QSize(100, 75), red, 0},
      // The extension is only a hint: the bytes decide.
      {"photo.bmp", "jpg", kBox, QSize(320, 240), red, 0},
      // Through LibRaw: the embedded preview (the photo), and the raw data
      // developed at half size (red, green and blue sites at 1 : 0.5 : 0.2 of
      // white in linear sRGB, brightened to full red and gamma-encoded). The
      // DNGVersion tag tells a DNG whatever its name.
      {"preview.dng", "dng", kBox, QSize(320, 240), red, 12},
      {"raw.dng", "dng", kBox, QSize(320, 240), qRgb(255, 182, 120), 25},
      {"raw.dng", "tif", kBox, QSize(320, 240), qRgb(255, 182, 120), 25},
  };
  PreviewHelper helper(QX_PREVIEW_DECODER_PATH);
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as ." + c.extension);
    const QImage image = DecodeFile(helper, File(c.file), c.extension, c.box);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(image.size(), c.expected);
    EXPECT_TRUE(ColourNear(image.pixel(image.width() / 2, image.height() / 2), c.centre, c.tolerance));
  }
  // One helper served them all.
  EXPECT_EQ(helper.Starts(), 1);
}

// A 1-bit grey PNG of the given size whose pixels are all zero: a few
// hundred kilobytes on disk however large it claims to be.
std::string ZeroPng(std::uint32_t width, std::uint32_t height, bool withPixels) {
  const auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  };
  const auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string png = "\x89PNG\r\n\x1A\n";
  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);
  chunk(png, "IHDR", ihdr);
  std::string compressed;
  if (withPixels) {
    const std::size_t row = 1 + (width + 7) / 8;
    const std::string zeros(row * 256, '\0');
    z_stream stream{};
    deflateInit(&stream, 9);
    std::string out(1 << 20, '\0');
    for (std::uint32_t done = 0; done < height; done += 256) {
      const std::uint32_t rows = std::min<std::uint32_t>(256, height - done);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      stream.avail_in = static_cast<uInt>(row * rows);
      const int flush = done + rows >= height ? Z_FINISH : Z_NO_FLUSH;
      do {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        compressed.append(out.data(), out.size() - stream.avail_out);
      } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
  }
  chunk(png, "IDAT", compressed);
  chunk(png, "IEND", "");
  return png;
}

// A progressive JPEG whose first scan comes `times` more times: each is a
// pass over the whole picture, and libjpeg only warns about them.
std::string JpegWithRepeatedScan(const std::string& jpeg, int times) {
  const std::size_t scan = jpeg.find("\xFF\xDA");
  if (scan == std::string::npos || scan + 4 > jpeg.size()) return {};
  std::size_t end = scan + 2 + ((static_cast<unsigned char>(jpeg[scan + 2]) << 8) | static_cast<unsigned char>(jpeg[scan + 3]));
  // The entropy-coded data runs to the next marker that is not a stuffed
  // byte or a restart.
  while (end + 1 < jpeg.size()) {
    const auto next = static_cast<unsigned char>(jpeg[end + 1]);
    if (static_cast<unsigned char>(jpeg[end]) == 0xFF && next != 0 && !(next >= 0xD0 && next <= 0xD7)) break;
    ++end;
  }
  std::string repeated = jpeg.substr(0, end);
  for (int i = 0; i < times; ++i) repeated += jpeg.substr(scan, end - scan);
  return repeated + jpeg.substr(end);
}

// A little-endian TIFF of 64 x 64 grey pixels whose one strip lies far past
// the end of the file.
std::string TiffWithStripPastEnd() {
  std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
  const auto le16 = [&](std::uint16_t v) { tiff.push_back(static_cast<char>(v)); tiff.push_back(static_cast<char>(v >> 8)); };
  const auto le32 = [&](std::uint32_t v) { le16(static_cast<std::uint16_t>(v)); le16(static_cast<std::uint16_t>(v >> 16)); };
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    le16(tag); le16(type); le32(1);
    if (type == 3) { le16(static_cast<std::uint16_t>(value)); le16(0); } else le32(value);
  };
  le16(8);
  entry(256, 3, 64); entry(257, 3, 64); entry(258, 3, 8); entry(259, 3, 1);
  entry(262, 3, 1); entry(273, 4, 50'000'000); entry(278, 3, 64); entry(279, 4, 4096);
  le32(0);
  return tiff;
}

// A camera raw is read as LibRaw asks: the embedded preview of a 24 MB DNG
// costs its headers and the preview's own bytes, not the raw data; without a
// preview the raw data is read and developed; any other picture larger than
// what goes with the request is read whole. Each picture has its colour.
TEST_F(PreviewDecoderTest, OnlyWhatTheDecoderNeedsOfALargeFileIsRead) {
  test::DngSample withPreview;
  withPreview.width = 4000;
  withPreview.height = 3000;
  withPreview.previewJpeg = ReadAll(File("photo.jpg"));
  withPreview.previewWidth = 640;
  withPreview.previewHeight = 480;
  test::DngSample rawOnly;
  rawOnly.width = 2000;
  rawOnly.height = 1500;
  std::string largeJpeg;
  {
    const auto made = RunCommand({"convert", "-size", "1600x1200", "xc:rgb(200,40,30)", "+noise", "Uniform",
                                  "-quality", "100", File("large.jpg")});
    ASSERT_TRUE(made.Ok()) << made.Describe();
    largeJpeg = ReadAll(File("large.jpg"));
  }
  const struct {
    const char* name;
    std::string bytes;
    const char* extension;
    QSize expected;
    QRgb centre;
    int tolerance;
    double mostRead;  // of the file's size
  } cases[] = {
      {"DNG with a preview", test::MakeDng(withPreview), "dng", QSize(320, 240), qRgb(200, 40, 30), 12, 0.1},
      {"DNG without one", test::MakeDng(rawOnly), "dng", QSize(320, 240), qRgb(255, 182, 120), 25, 1.0},
      {"JPEG", largeJpeg, "jpg", QSize(320, 240), qRgb(200, 40, 30), 60, 1.0},
  };
  PreviewHelper helper(QX_PREVIEW_DECODER_PATH);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.bytes.size(), 1u << 20);
    PreviewSource source = PreviewSource::FromMemory(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    const QImage image = helper.Decode(source, c.extension, kBox);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), c.expected);
    EXPECT_TRUE(ColourNear(image.pixel(image.width() / 2, image.height() / 2), c.centre, c.tolerance));
    EXPECT_LE(source.BytesRead(), c.bytes.size() * c.mostRead) << source.BytesRead() << " of " << c.bytes.size();
    if (c.mostRead == 1.0) {
      EXPECT_EQ(source.BytesRead(), c.bytes.size());
    }
  }
  // The 24 MB raw's preview: its headers (the first megabyte) and the
  // megabyte blocks holding the preview, whatever the raw data's size.
  EXPECT_EQ(helper.Starts(), 1);
}

// A photo's preview is decoded straight at a reduced scale and averaged
// into the box: it looks like the whole picture decoded and scaled smoothly
// (no blocks, no shifted rows or columns, no swapped channels), whether the
// scale lands on the box's size or not.
TEST_F(PreviewDecoderTest, JpegPreviewMatchesTheWholePictureScaledSmoothly) {
  const auto made = RunCommand({"convert", "-size", "600x400", "plasma:fractal", "-resize", "2400x1600!", "+noise",
                                "Gaussian", "-quality", "90", File("plasma.jpg")});
  ASSERT_TRUE(made.Ok()) << made.Describe();
  QImage whole;
  ASSERT_TRUE(whole.load(QString::fromStdString(File("plasma.jpg"))));
  PreviewHelper helper(QX_PREVIEW_DECODER_PATH);
  for (const QSize box : {QSize(600, 600), QSize(500, 500), QSize(1000, 1000), QSize(2400, 1600)}) {
    SCOPED_TRACE(std::to_string(box.width()) + " x " + std::to_string(box.height()));
    const QImage preview = DecodeFile(helper, File("plasma.jpg"), "jpg", box);
    ASSERT_EQ(preview.size(), FitDown(whole.size(), box));
    const QImage reference = whole.scaled(preview.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double squares = 0;
    for (int y = 0; y < preview.height(); ++y) {
      const std::uint8_t* a = preview.constScanLine(y);
      const std::uint8_t* b = reference.constScanLine(y);
      for (int i = 0; i < preview.width() * 4; ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 * preview.width() * preview.height() * 4 / std::max(squares, 1.0));
    EXPECT_GT(psnr, 36.0);
  }
}

// A HEIF whose primary picture is `identities` identities in a chain (each
// 64 x 64 by its size property), the last of a one-tile grid of `side` x
// `side`.
std::string HeifIdentityOf(std::uint32_t identities, std::uint32_t side) {
  std::vector<test::HeifItem> items{test::HeifCodedItem(1)};
  test::HeifItem grid;
  grid.id = 2 + identities;
  grid.type = "grid";
  grid.data = test::HeifGridData(side, side);
  grid.inIdat = true;
  grid.derivedFrom = {1};
  for (std::uint32_t id = 2; id < grid.id; ++id) {
    test::HeifItem identity;
    identity.id = id;
    identity.type = "iden";
    identity.derivedFrom = {id + 1};
    items.push_back(identity);
  }
  items.push_back(grid);
  return test::MakeHeifWithItems(2, items);
}

TEST_F(PreviewDecoderTest, HostileFilesEndWithoutAPictureAndTheHelperServesTheNext) {
  std::string random(64 << 10, '\0');
  std::mt19937 generator(53);
  for (char& c : random) c = static_cast<char>(generator());
  struct Hostile {
    const char* name;
    std::string bytes;
    const char* extension;
    bool limitRow;
  };
  const Hostile cases[] = {
      {"JPEG cut after 500 bytes", ReadAll(File("noise.jpg")).substr(0, 500), "jpg", false},
      {"random bytes", random, "jpg", false},
      {"progressive JPEG of 1200 scans", JpegWithRepeatedScan(ReadAll(File("progressive.jpg")), 1200), "jpg", false},
      {"random bytes named .psd", random, "psd", false},
      {"PNG whose header claims 100000 x 100000", ZeroPng(100000, 100000, false), "png", true},
      {"30000 x 30000 PNG of zeros", ZeroPng(30000, 30000, true), "png", true},
      {"TIFF whose strip points past its end", TiffWithStripPastEnd(), "tif", false},
      {"the same TIFF named a camera raw", TiffWithStripPastEnd(), "nef", false},
      {"a DNG cut in its raw data", ReadAll(File("raw.dng")).substr(0, 600000), "dng", false},
      {"random bytes named .cr2", random, "cr2", false},
      {"a DNG of 70000 x 4 raw pixels", [] {
         test::DngSample wide;
         wide.width = 70000;
         wide.height = 4;
         return test::MakeDng(wide);
       }(), "dng", true},
      {"HEIF grid of 19789 x 19789 reported as 64 x 64", [] {
         test::HeifDerivedSample grid;
         grid.canvasWidth = grid.canvasHeight = 19789;
         return test::MakeHeifWithDerivedPrimary(grid);
       }(), "heic", true},
      // Pictures made from others, which libheif decodes whatever their own
      // size property says: 64 x 64 here.
      {"HEIF identity of a grid of 20000 x 20000", HeifIdentityOf(1, 20000), "heic", true},
      {"HEIF identity of an identity of a grid of 20000 x 20000", HeifIdentityOf(2, 20000), "heic", true},
      {"HEIF picture whose alpha is a grid of 20000 x 20000", [] {
         test::HeifItem alpha;
         alpha.id = 5;
         alpha.type = "grid";
         alpha.data = test::HeifGridData(20000, 20000);
         alpha.derivedFrom = {6};
         alpha.alphaOf = {1};
         return test::MakeHeifWithItems(1, {test::HeifCodedItem(1), alpha, test::HeifCodedItem(6)});
       }(), "heic", true},
      {"HEIF identities of each other", [] {
         test::HeifItem first, second;
         first.id = 2;
         second.id = 3;
         first.type = second.type = "iden";
         first.derivedFrom = {3};
         second.derivedFrom = {2};
         return test::MakeHeifWithItems(2, {test::HeifCodedItem(1), first, second});
       }(), "heic", true},
      // FreeImage's PCX reader corrupts its heap on this one (found by the
      // fuzz target; its header passes every check).
      {"PCX of 48 x 65491 pixels in three planes and no data",
       QByteArray::fromHex("0a050108000000002f00d2ffffffffffffff0000000000000000000000000000000000000000000000"
                           "11000000000000000000000000000000000000000000000330000100000063f094def000f06bf08cf0"
                           "00f073f084f000f07bf07bf000f084f073f000f08cf06bf000f094f063f000f09cf05af0f0f0a50000"
                           "f000f05d")
           .toStdString(),
       "pcx", false},
      {"SVG picture", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                      "<rect width=\"64\" height=\"64\" fill=\"red\"/></svg>", "svg", false},
  };
  PreviewHelper helper(QX_PREVIEW_DECODER_PATH);
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const QImage image = helper.Decode(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), c.extension, kBox);
    EXPECT_TRUE(image.isNull());
    EXPECT_LT(std::chrono::steady_clock::now() - started, PreviewHelper::kDefaultDeadline);
    if (c.limitRow) {
      // Refused from the header: far below the 2 GiB the helper may use.
      EXPECT_GT(helper.LastPeakResidentKiB(), 0);
      EXPECT_LT(helper.LastPeakResidentKiB(), 512 * 1024);
    }
    // The helper is unharmed: the next preview works.
    EXPECT_FALSE(DecodeFile(helper, File("photo.bmp"), "bmp").isNull());
  }
}

TEST_F(PreviewDecoderTest, HelperRunsConfinedWithOnlyItsSocket) {
  PreviewHelper helper(QX_PREVIEW_DECODER_PATH);
  ASSERT_FALSE(DecodeFile(helper, File("photo.bmp"), "bmp").isNull());
  const std::string status = ReadAll("/proc/" + std::to_string(helper.Pid()) + "/status");
  EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
  // Its seccomp filter (mode 2) is on, and nothing of QX's environment came
  // along.
  EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;
  EXPECT_EQ(ReadAll("/proc/" + std::to_string(helper.Pid()) + "/environ"), "");
  if (geteuid() == 0) {
    EXPECT_NE(status.find("Uid:\t65534\t65534\t65534\t65534"), std::string::npos) << status;
  }
  // Its socket and stdio on /dev/null; the scaler's threads add only their
  // own wake-up eventfds.
  const std::string pid = std::to_string(helper.Pid());
  const auto fds = RunShell("cd /proc/" + pid + "/fd && for f in *; do echo \"$f $(readlink $f)\"; done");
  std::istringstream lines(fds.out);
  std::string fd, target;
  int count = 0;
  while (lines >> fd >> target) {
    ++count;
    if (fd == "0" || fd == "1" || fd == "2") EXPECT_EQ(target, "/dev/null");
    else if (fd == "3") EXPECT_EQ(target.rfind("socket:", 0), 0u) << target;
    else EXPECT_EQ(target, "anon_inode:[eventfd]") << fd;
  }
  EXPECT_GE(count, 4);
  const std::string limits = ReadAll("/proc/" + std::to_string(helper.Pid()) + "/limits");
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_NE(limits.find("Max address space         2147483648           2147483648"), std::string::npos) << limits;
#endif
}

// Stand-in helpers: each misbehaves on its first request only (a marker
// file), and the real helper takes the next one.
TEST_F(PreviewDecoderTest, HelperThatHangsCrashesOrLiesCostsOnePreview) {
  // Long enough for a fresh real helper on a busy machine.
  const std::chrono::milliseconds deadline(2500);
  for (const char* mode : {"hang", "crash", "mismatch", "oversize", "pipe", "garbage"}) {
    SCOPED_TRACE(mode);
    TempDir scratch("qx-fake-preview");
    const std::string script = scratch.File("helper.sh");
    WriteAll(script, "#!/bin/sh\nif [ ! -e '" + scratch.File("used") + "' ]; then : > '" + scratch.File("used") +
                         "'; exec '" FAKE_PREVIEW_DECODER_PATH "' " + mode + " \"$@\"; fi\nexec '" +
                         QX_PREVIEW_DECODER_PATH "' \"$@\"\n");
    chmod(script.c_str(), 0755);
    PreviewHelper helper(script, deadline);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(DecodeFile(helper, File("photo.bmp"), "bmp").isNull());
    // The deadline moves on by what the helper waited for a processor (on a
    // loaded machine, its start).
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              deadline + helper.LastProcessorWait() + std::chrono::milliseconds(500));
    const QImage next = DecodeFile(helper, File("photo.bmp"), "bmp");
    EXPECT_EQ(next.size(), QSize(320, 240));
    EXPECT_EQ(helper.Starts(), 2);
  }
}

// FreeImage's PICT reader never returns on this damaged file (found by
// preview_decode_fuzzer): the real helper is killed at the deadline and the
// next preview gets a fresh one.
TEST_F(PreviewDecoderTest, RealHelperStuckInADecoderIsKilledAtTheDeadline) {
  const std::uint8_t loopingPict[] = {0x04,0x04,0x04,0x04,0x04,0x08,0x06,0x06,0x05,0x06,0x09,0x4d,0x4d,0x4d,0x4d,0x08,0x0a,0x0a,0x09,0x08,0x09,0x43,0x3d,0x03,0xda,0x1e,0xd0,0x4b,0xb0,0x40,0xf6,0x87,0xb4,0x33,0xd0,0x3d,0xa7,0x09,0x0a,0x0c,0x0f,0x0c,0x0a,0x0b,0x0e,0x0b,0x09,0x09,0x0d,0x11,0x91,0x91,0x91,0x91,0x91,0x91,0xd0,0xf6,0x86,0x7a,0x07,0xb4,0x3d,0xa1,0x9e,0x81,0xed,0x5d,0xde,0xd1,0x76,0xcf,0x42,0x3d,0x03,0xda,0x1e,0xd0,0xb0,0x40,0xf6,0x87,0xb4,0x33,0xd0,0x3d,0xa7,0xff,0xd9};
  const std::chrono::milliseconds deadline(1500);
  PreviewHelper helper(QX_PREVIEW_DECODER_PATH, deadline);
  ASSERT_TRUE(helper.Start());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(helper.Decode(loopingPict, sizeof loopingPict, "pct", kBox).isNull());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, deadline);
  EXPECT_LT(took, deadline + helper.LastProcessorWait() + std::chrono::milliseconds(500));
  EXPECT_EQ(helper.Pid(), -1);
  EXPECT_EQ(DecodeFile(helper, File("photo.bmp"), "bmp").size(), QSize(320, 240));
  EXPECT_EQ(helper.Starts(), 2);
}

// A helper that shares its processor with busy threads takes several times
// its own processor time in wall time. That is the machine's load, not a
// hang: its deadline moves on by what it waited, and it answers. One that
// spins without end is still killed, within the bounded extension.
TEST_F(PreviewDecoderTest, HelperWaitingForAProcessorIsNotTakenForHung) {
  if (PreviewHelper::ProcessorWait(getpid()).count() < 0) GTEST_SKIP() << "no scheduler statistics in /proc";
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int shared = 0;
  while (!CPU_ISSET(shared, &allowed)) ++shared;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(shared, &one);
  // Three threads that keep the helper's processor busy.
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i)
    busy.emplace_back([&] {
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      while (!done.load(std::memory_order_relaxed)) {
      }
    });
  const std::chrono::milliseconds deadline(300);
  const struct {
    const char* name;
    int spinMs;
    bool answers;
  } cases[] = {{"needs 100 ms of processor", 100, true}, {"never ends", 1000000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch("qx-spin-preview");
    const std::string script = scratch.File("helper.sh");
    WriteAll(script, "#!/bin/sh\nexec '" FAKE_PREVIEW_DECODER_PATH "' spin " + std::to_string(c.spinMs) + " \"$@\"\n");
    chmod(script.c_str(), 0755);
    PreviewHelper helper(script, deadline);
    ASSERT_TRUE(helper.Start());
    // Started (the shell has become the stand-in, which waits for its
    // request): only the work the request asks for shares the processor.
    const std::string proc = "/proc/" + std::to_string(helper.Pid());
    const auto waiting = [&] {
      const std::string stat = ReadAll(proc + "/stat");
      const std::size_t close = stat.rfind(')');
      return RunShell("readlink " + proc + "/exe").out.find("fake_preview_decoder") != std::string::npos &&
             close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
    };
    for (int i = 0; i < 500 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting());
    ASSERT_EQ(sched_setaffinity(helper.Pid(), sizeof one, &one), 0);
    const auto started = std::chrono::steady_clock::now();
    const QImage image = DecodeFile(helper, File("photo.bmp"), "bmp");
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.answers) {
      EXPECT_EQ(image.size(), QSize(1, 1)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, waited " << helper.LastProcessorWait().count();
      // A quarter of a processor at most: past the deadline in wall time.
      EXPECT_GT(took, deadline);
      EXPECT_GT(helper.LastProcessorWait(), std::chrono::milliseconds(0));
    } else {
      EXPECT_TRUE(image.isNull());
      EXPECT_EQ(helper.Pid(), -1);
      EXPECT_GE(took, deadline);
      EXPECT_LE(helper.LastProcessorWait(), deadline * PreviewHelper::kMostDeadlineStretch);
      EXPECT_LT(took, deadline * (PreviewHelper::kMostDeadlineStretch + 1) + std::chrono::milliseconds(500));
    }
  }
  done = true;
  for (std::thread& thread : busy) thread.join();
}

TEST_F(PreviewDecoderTest, StopAbandonsADecodeInFlight) {
  PreviewHelper helper(FAKE_PREVIEW_DECODER_HANG_PATH);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  const std::string bytes = ReadAll(File("photo.bmp"));
  EXPECT_TRUE(helper.Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), "bmp", kBox, &stop).isNull());
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(helper.Pid(), -1);  // killed and reaped
}

// What code that a hostile picture got to run inside the decoder would try,
// done by a stand-in that enters the decoder's sandbox through the same
// code: each call is refused (EPERM) or ends the process (SIGSYS); none goes
// through. Decoding still works inside the sandbox.
TEST(PreviewSandbox, WhatCodeInTheDecoderTriesIsRefusedOrEndsIt) {
  TempDir scratch("qx-sandbox");
  // Open to everyone (the stand-in runs as nobody under root), so that only
  // the sandbox keeps a file from being made there.
  chmod(scratch.Path().c_str(), 0755);
  const std::string open = scratch.MakeSubdir("open");
  chmod(open.c_str(), 0777);
  constexpr int kRefused = 10, kDecoded = 40, kKilledByFilter = 128 + SIGSYS;
  const struct {
    const char* action;
    std::string argument;
  } cases[] = {{"socket", ""}, {"unix-socket", ""}, {"open-create", open}, {"open-read", ""},
               {"ptrace", ""}, {"signal", ""},      {"io-signal", ""},   {"exec", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // The shell is the stand-in's parent: the one a signal or a trace aims at.
    const auto result = RunShell("'" PREVIEW_SANDBOX_PROBE_PATH "' " + std::string(c.action) + " '" + c.argument +
                                 "'; echo \"end $?\"");
    const std::size_t at = result.out.find("end ");
    ASSERT_NE(at, std::string::npos) << result.Describe();
    const int code = std::atoi(result.out.c_str() + at + 4);
    EXPECT_TRUE(code == kRefused || code == kKilledByFilter) << "exit " << code << " (20: went through)";
  }
  EXPECT_FALSE(std::ifstream(open + "/planted").good());
  const auto decoded = RunShell("'" PREVIEW_SANDBOX_PROBE_PATH "' decode; echo \"end $?\"");
  EXPECT_NE(decoded.out.find("end " + std::to_string(kDecoded)), std::string::npos) << decoded.out;
}

// A decoder that its filter ends costs its preview like a crash: no picture,
// at once rather than at the deadline, and a fresh helper takes the next.
TEST_F(PreviewDecoderTest, ADecoderEndedByItsFilterIsAFailedDecode) {
  TempDir scratch("qx-fake-preview");
  const std::string script = scratch.File("helper.sh");
  WriteAll(script, "#!/bin/sh\nif [ ! -e '" + scratch.File("used") + "' ]; then : > '" + scratch.File("used") +
                       "'; exec '" FAKE_PREVIEW_DECODER_PATH "' forbidden \"$@\"; fi\nexec '" +
                       QX_PREVIEW_DECODER_PATH "' \"$@\"\n");
  chmod(script.c_str(), 0755);
  const std::chrono::milliseconds deadline(4000);
  PreviewHelper helper(script, deadline);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(DecodeFile(helper, File("photo.bmp"), "bmp").isNull());
  EXPECT_LT(std::chrono::steady_clock::now() - started, deadline);
  EXPECT_TRUE(helper.LastEndedBySandbox()) << "wait status " << helper.LastEndStatus();
  EXPECT_EQ(DecodeFile(helper, File("photo.bmp"), "bmp").size(), QSize(320, 240));
  EXPECT_EQ(helper.Starts(), 2);
}

TEST(PreviewFitDown, ScalesDownOnlyKeepingProportions) {
  const struct { QSize source, box, expected; } cases[] = {
      {{16, 16}, {400, 400}, {16, 16}},
      {{6000, 4000}, {960, 540}, {810, 540}},
      {{4000, 6000}, {960, 540}, {360, 540}},
      {{10000, 10}, {500, 500}, {500, 1}},
      {{0, 10}, {500, 500}, {0, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(FitDown(c.source, c.box), c.expected) << c.source.width() << "x" << c.source.height();
}

}  // namespace
}  // namespace qx::preview
