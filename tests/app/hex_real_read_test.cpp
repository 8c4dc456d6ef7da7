// The hex viewer reading real found files through the engine: a fragmented
// file of a FAT32 image shows (and copies) its own first 64 KiB across extent
// boundaries without a byte written to the image; a file that runs past the
// end of a truncated image shows "??" for the pieces that are not there.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <regex>

#include "app/windows/hex_viewer_wnd.h"
#include "storage/model/abstract_file.h"
#include "tests/storage/fsscan/raw_image.h"
#include "tests/storage/fsscan/scan_helpers.h"
#include "tests/support/support.h"

namespace qx {
namespace {

constexpr size_t kBigSize = 100000;
constexpr size_t kHole = 40000;

std::string BigContent() { return test::RandomBytes(kBigSize, 5151); }

// Free bytes of a FAT image as mdir reports them ("  1 234 567 bytes free").
int64_t FreeBytes(const std::string& image) {
  const test::CommandResult listed = test::RunCommand({"mdir", "-i", image, "::"});
  if (!listed.Ok()) return -1;
  const size_t at = listed.out.find("bytes free");
  if (at == std::string::npos) return -1;
  std::string digits;
  for (size_t i = listed.out.rfind('\n', at) + 1; i < at; ++i)
    if (std::isdigit(static_cast<unsigned char>(listed.out[i]))) digits += listed.out[i];
  return digits.empty() ? -1 : std::stoll(digits);
}

// A FAT32 image (512-byte clusters) holding big.bin in at least three
// extents: two holes of 40000 bytes left by deleted files near the start and
// 40000 free bytes at the end, so the file is split whichever way the
// allocator searches.
test::FixtureStatus MakeFragmentedFat(const std::string& folder) {
  const std::string image = folder + "/fat32.img";
  test::FatOptions options;
  options.fatBits = 32;
  options.sizeBytes = 40u << 20;
  options.sectorsPerCluster = 1;
  test::FixtureStatus made = test::MakeFatImage(image, options,
                                                {{"a.bin", test::RandomBytes(kHole, 1)},
                                                 {"b.bin", test::RandomBytes(4000, 2)},
                                                 {"c.bin", test::RandomBytes(kHole, 3)},
                                                 {"d.bin", test::RandomBytes(4000, 4)}});
  if (!made.ok()) return made;
  const int64_t free = FreeBytes(image);
  if (free < static_cast<int64_t>(kHole)) return test::FixtureStatus::Failed("mdir gave no free size");
  test::TempDir staging("qx-hex-fat");
  test::WriteFile(staging.File("pad"), std::string(static_cast<size_t>(free) - kHole, '\x5A'));
  test::WriteFile(staging.File("big"), BigContent());
  const auto copy = [&](const std::string& local, const std::string& name) {
    return test::RunCommand({"mcopy", "-i", image, "-o", staging.File(local), "::" + name});
  };
  if (!copy("pad", "pad.bin").Ok()) return test::FixtureStatus::Failed("mcopy pad.bin");
  made = test::DeleteFatFiles(image, {"a.bin", "c.bin"});
  if (!made.ok()) return made;
  const test::CommandResult big = copy("big", "big.bin");
  if (!big.Ok()) return test::FixtureStatus::Failed("mcopy big.bin: " + big.Describe());
  return test::FixtureStatus::Ok();
}

QString CopiedText(CHexViewerWnd& viewer) {
  CHexEditBase* hex = viewer.HexControl();
  hex->setFocus();
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(hex, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(hex, Qt::Key_C, Qt::ControlModifier);
  return QGuiApplication::clipboard()->text();
}

class HexRealReadTest : public ::testing::Test {
 protected:
  QPointer<CHexViewerWnd> Open() {
    QPointer<CHexViewerWnd> viewer = new CHexViewerWnd(profile_);
    viewer->CreateChildren();
    viewer->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer));
    return viewer;
  }
  QTemporaryDir profileFolder_;
  QSettings profile_{profileFolder_.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat};
};

TEST_F(HexRealReadTest, AFragmentedFat32FileShowsItsOwnFirst64KiB) {
  std::string folder;
  QX_REQUIRE_FIXTURE(test::CachedFixture("hex-fat32-fragmented", MakeFragmentedFat, folder));
  const std::string image = folder + "/fat32.img";
  const std::string md5 = test::Md5OfFile(image);
  {
    auto opened = test::OpenImage(image);
    ASSERT_TRUE(opened->fs) << opened->error;
    auto files = test::QuickScanAll(*opened->fs, /*includeExisting=*/true);
    const CAbstractFile* big = nullptr;
    for (const auto& file : files)
      if (test::PathEndsWithName(test::PathOf(*file), "big.bin")) big = file.get();
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->size, kBigSize);
    ASSERT_GE(big->place->extents.size(), 3u) << "the image did not fragment the file";

    QPointer<CHexViewerWnd> viewer = Open();
    viewer->ShowFile(*big, opened->fs.get());
    CHexEditBase* hex = viewer->HexControl();
    QTRY_VERIFY_WITH_TIMEOUT(!hex->Reading(), 10000);
    QCoreApplication::processEvents();
    ASSERT_EQ(hex->Length(), 65536u);
    const std::string source = BigContent().substr(0, 65536);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hex->Data()), 65536), source);
    const QString expected =
        HexCopyText(reinterpret_cast<const uint8_t*>(source.data()), 0, 65535, hex->Layout().bytesPerRow, 8);
    EXPECT_EQ(CopiedText(*viewer), expected);
    EXPECT_TRUE(viewer->CaptionText().endsWith(QStringLiteral("big.bin (97.66 KB)")));
    delete viewer.data();
  }
  EXPECT_EQ(test::Md5OfFile(image), md5);
}

TEST_F(HexRealReadTest, PiecesPastTheEndOfATruncatedImageShowUnreadable) {
  test::TempDir folder("qx-hex-truncated");
  auto raw = test::MakeRawImage(folder.File("short.img"), 20480, 77);
  ASSERT_TRUE(raw && raw->fs);
  // The place says 32 KiB from sector 0; the image holds 20 KiB of it.
  auto file = test::MakePlacedFile(u"\\Found\\cut.bin", {{0, 64}}, 32768);
  QPointer<CHexViewerWnd> viewer = Open();
  viewer->ShowFile(*file, raw->fs.get());
  CHexEditBase* hex = viewer->HexControl();
  QTRY_VERIFY_WITH_TIMEOUT(!hex->Reading(), 10000);
  QCoreApplication::processEvents();
  ASSERT_EQ(hex->Length(), 32768u);
  for (uint64_t piece = 0; piece < 8; ++piece) {
    const auto expected = piece < 5 ? CHexEditBase::PieceState::kRead : CHexEditBase::PieceState::kFailed;
    EXPECT_EQ(hex->StateAt(piece * 4096), expected) << piece;
    EXPECT_EQ(hex->StateAt(piece * 4096 + 4095), expected) << piece;
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(hex->Data()), 20480), raw->bytes);
  // The first "??" is the first byte past the image.
  const QString copied = CopiedText(*viewer);
  const uint64_t perRow = hex->Layout().bytesPerRow;
  const QString line =
      QString::asprintf("%08llX:  ", static_cast<unsigned long long>(20480 - 20480 % perRow));
  const qsizetype lineAt = copied.indexOf(QStringLiteral("\n") + line);
  ASSERT_GE(lineAt, 0) << "bytes per row " << perRow;
  EXPECT_EQ(copied.indexOf(QStringLiteral("??")),
            lineAt + 1 + line.size() + static_cast<qsizetype>(20480 % perRow) * 3);
  delete viewer.data();
  EXPECT_EQ(test::Md5OfFile(raw->path), test::Md5Hex(raw->bytes));
}

}  // namespace
}  // namespace qx
