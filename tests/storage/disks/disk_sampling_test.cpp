// The sample of a disk kept with a saved scan: a disk that changed at a few
// of its places with data is still the scanned one, another disk of the same
// size is not, also when it is mostly as empty as the scanned one; blank
// places tell which disk it is only on a disk that held no data at all, but
// one written since counts as a change, and a disk taken by its sample
// alone must hold every place as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "storage/disks/disk.h"
#include "storage/disks/disk_sampling.h"
#include "storage/disks/drive_route.h"
#include "tests/support/held_reads.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr size_t kImageSize = 8u << 20;
constexpr size_t kFileAt = 5 * (1u << 20) + 123 * 512;  // a found file's first sector, between windows

// Mostly zeros, with random bytes at three places and a found file.
std::string ScannedBytes() {
  std::string bytes(kImageSize, '\0');
  for (size_t at : {size_t{0}, size_t{2} << 20, size_t{6} << 20}) bytes.replace(at, 4096, RandomBytes(4096, at + 1));
  bytes.replace(kFileAt, 4096, RandomBytes(4096, 99));
  return bytes;
}

FingerprintComparison Compare(const std::string& image, const DiskFingerprint& fingerprint) {
  CDriveRoute drives;
  EXPECT_TRUE(drives.AddDiskImage(image));
  return drives.allDisks.empty() ? FingerprintComparison{} : CompareWithDisk(DiskHold(drives.allDisks[0].get()), fingerprint);
}

TEST(DiskSampling, TheScannedDiskIsToldFromAnotherOfTheSameSize) {
  TempDir dir("qx-sampling");
  const std::string image = dir.File("disk.img");
  WriteFile(image, ScannedBytes());
  DiskFingerprint fingerprint;
  {
    CDriveRoute drives;
    ASSERT_TRUE(drives.AddDiskImage(image));
    fingerprint = TakeDiskFingerprint(DiskHold(drives.allDisks[0].get()), 0, 0, {kFileAt, 7u << 20});
  }
  ASSERT_EQ(fingerprint.samples.size(), 32u + 1);  // the blank place at 7 MiB is left out

  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    bool same;
    uint32_t compared, differing;
    uint32_t placesDiffering;  // of all 33 places, blank ones included
  };
  const Case cases[] = {
      {"the same bytes", ScannedBytes, true, 4, 0, 0},
      {"one place with data written since",
       [] {
         std::string b = ScannedBytes();
         b.replace(size_t{2} << 20, 4096, RandomBytes(4096, 5));
         return b;
       },
       true, 4, 1, 1},
      {"a place blank at the save written since",
       [] {
         std::string b = ScannedBytes();
         b.replace(size_t{3} << 20, 4096, RandomBytes(4096, 11));
         return b;
       },
       true, 4, 0, 1},
      {"another disk, as empty, with data elsewhere",
       [] {
         std::string b(kImageSize, '\0');
         b.replace(size_t{1} << 20, 4096, RandomBytes(4096, 6));
         return b;
       },
       false, 4, 4, 5},
      {"another disk of the same data at the windows but another file", [] {
         std::string b = ScannedBytes();
         b.replace(kFileAt, 4096, RandomBytes(4096, 7));
         b.replace(0, 4096, RandomBytes(4096, 8));
         b.replace(size_t{6} << 20, 4096, RandomBytes(4096, 9));
         return b;
       },
       false, 4, 3, 3},
      {"another disk full of data", [] { return RandomBytes(kImageSize, 10); }, false, 4, 4, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(image, c.bytes());
    const FingerprintComparison comparison = Compare(image, fingerprint);
    EXPECT_EQ(comparison.SameDisk(), c.same) << comparison.Describe();
    EXPECT_EQ(comparison.compared, c.compared) << comparison.Describe();
    EXPECT_EQ(comparison.differing, c.differing) << comparison.Describe();
    EXPECT_EQ(comparison.placesCompared, 33u) << comparison.ChangedText();
    EXPECT_EQ(comparison.placesDiffering, c.placesDiffering) << comparison.ChangedText();
    // Taken by its bytes alone, only a disk that holds every place as it was.
    EXPECT_EQ(comparison.Unchanged(), c.placesDiffering == 0) << comparison.ChangedText();
  }

  // A disk that held no data at all is told by its blank places.
  WriteFile(image, std::string(kImageSize, '\0'));
  {
    CDriveRoute drives;
    ASSERT_TRUE(drives.AddDiskImage(image));
    fingerprint = TakeDiskFingerprint(DiskHold(drives.allDisks[0].get()), 0, 0);
  }
  EXPECT_TRUE(Compare(image, fingerprint).SameDisk());
  WriteFile(image, std::string(kImageSize, '\xff'));
  EXPECT_FALSE(Compare(image, fingerprint).SameDisk());
}

// A disk that does not answer (a failing disk's retries) or fails every
// read: the sampling ends after the first read that did not answer in time
// (no other read reaches the disk), counts every place it could not read,
// and proves nothing: a comparison with nothing compared cannot tell.
TEST(DiskSampling, ADiskThatDoesNotAnswerOrFailsEveryReadProvesNothing) {
  TempDir dir("qx-sampling-held");
  const std::string image = dir.File("disk.img");
  WriteFile(image, ScannedBytes());
  DiskFingerprint fingerprint;
  {
    CDriveRoute drives;
    ASSERT_TRUE(drives.AddDiskImage(image));
    fingerprint = TakeDiskFingerprint(DiskHold(drives.allDisks[0].get()), 0, 0, {kFileAt});
  }
  ASSERT_EQ(fingerprint.samples.size(), 33u);
  const SampleReadLimits limits{std::chrono::milliseconds(100), std::chrono::milliseconds(400)};

  auto gate = std::make_shared<ReadGate>();
  CDriveRoute drives;
  CDisk* disk = AddHeldDiskImage(drives, image, gate);
  ASSERT_NE(disk, nullptr);
  struct Case {
    const char* what;
    ReadGate::Mode mode;
    bool timedOut;
  };
  // The held case last: its read, once let go, fills the library's cache.
  const Case cases[] = {
      {"reads that fail", ReadGate::Mode::kFail, false},
      {"reads that do not answer", ReadGate::Mode::kHold, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gate->Set(c.mode);
    UnreadPlaces unread;
    EXPECT_TRUE(TakeDiskFingerprint(DiskHold(disk), 0, 0, {kFileAt}, &unread, limits).Empty());
    EXPECT_EQ(unread.count, 33u) << unread.Describe();
    EXPECT_EQ(unread.offsets.size(), UnreadPlaces::kNamedPlaces);
    EXPECT_EQ(unread.timedOut, c.timedOut) << unread.Describe();

    const FingerprintComparison comparison = CompareWithDisk(DiskHold(disk), fingerprint, limits);
    EXPECT_TRUE(comparison.CannotTell()) << comparison.Describe();
    EXPECT_FALSE(comparison.SameDisk()) << comparison.Describe();
    EXPECT_EQ(comparison.unread.count, 33u) << comparison.Describe();  // every place, blank ones too
    EXPECT_EQ(comparison.unread.timedOut, c.timedOut) << comparison.Describe();
    EXPECT_NE(comparison.Describe().find("33 places could not be read (at bytes "), std::string::npos)
        << comparison.Describe();
    // One read reached the disk: the next ones of both samplings were not
    // tried (the second waited for the library's image, which the first
    // holds while its read hangs). The read left behind ends once the disk
    // answers.
    if (c.mode == ReadGate::Mode::kHold) {
      EXPECT_EQ(gate->Held(), 1);
      gate->Set(ReadGate::Mode::kOpen);
    }
  }
  gate->Set(ReadGate::Mode::kOpen);
  EXPECT_TRUE(CompareWithDisk(DiskHold(disk), fingerprint, limits).SameDisk());
}

}  // namespace
}  // namespace qx::test
