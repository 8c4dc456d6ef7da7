// The exFAT layout guesser on synthetic sectors: boot sectors and their
// backups, FAT starts, up-case tables, the directory test and the assembly of
// entry sets.
#include "storage/exfat/exfat_guesser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "tests/storage/exfat/exfat_recording.h"
#include "tests/storage/exfat/exfat_test_bytes.h"

namespace qx::test {
namespace {

class ExfatGuesserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    guesser.log = &log;
    guesser.sink = &sink;
    estimateExfatLayout(&guesser.layout, &log, 64ull << 20);
  }

  void Feed(uint64_t position, const std::vector<ExfatSector>& sectors) {
    std::vector<uint8_t> bytes;
    for (const auto& sector : sectors) bytes.insert(bytes.end(), sector.begin(), sector.end());
    feedExfatSectors(&guesser, bytes.size(), position, bytes.data());
  }

  RecordingLog log;
  RecordingEntrySink sink;
  ExfatGuesser guesser;
};

TEST_F(ExfatGuesserTest, BootSectorThenBackupTwelveSectorsLaterConfirmsTheLayout) {
  Feed(0x400000, {MakeExfatBootSector({})});
  EXPECT_EQ(guesser.state, kExfatBootFound);
  EXPECT_EQ(guesser.layout.origin, kExfatFromBootSector);
  EXPECT_EQ(guesser.layout.vbrPosition, 0x400000u);
  EXPECT_EQ(guesser.layout.clusterSize, 4096u);
  EXPECT_EQ(guesser.layout.heapPosition, 0x400000u + 4096 * 512);
  EXPECT_EQ(guesser.layout.rootCluster, 5u);
  EXPECT_TRUE(log.Has("Found VBR at 0x400000 in state 0 with following parameters"));
  EXPECT_TRUE(log.Has("  heap offset/position: 0x200000/0x600000,"));

  Feed(0x400000 + 12 * 512, {MakeExfatBootSector({})});
  EXPECT_EQ(guesser.state, kExfatBootPinned);
  EXPECT_EQ(guesser.layout.origin, kExfatConfirmed);
  EXPECT_TRUE(log.Has("Found reserved VBR at 0x401800 in state 1; pinned VBR at 0x400000."));
}

TEST_F(ExfatGuesserTest, BootSectorsWithShiftsOutsideThePublishedRangesAreRefused) {
  struct Case {
    uint8_t sectorShift;
    uint8_t clusterShift;
    bool accepted;
  };
  const Case cases[] = {{9, 0, true},  {12, 13, true}, {9, 16, true},   {40, 0, false},
                        {8, 1, false}, {13, 0, false}, {12, 14, false}, {9, 40, false}};
  for (const Case& c : cases) {
    ExfatGuesser fresh;
    fresh.log = &log;
    estimateExfatLayout(&fresh.layout, &log, 64ull << 20);
    ExfatBootSpec bootShape;
    bootShape.sectorShift = c.sectorShift;
    bootShape.clusterShift = c.clusterShift;
    const ExfatSector boot = MakeExfatBootSector(bootShape);
    feedExfatSectors(&fresh, boot.size(), 0x100000, boot.data());
    EXPECT_EQ(fresh.state == kExfatBootFound, c.accepted) << int(c.sectorShift) << "/" << int(c.clusterShift);
    if (!c.accepted) {
      EXPECT_EQ(fresh.layout.origin, kExfatEstimated);
    }
  }
}

TEST_F(ExfatGuesserTest, EstimateOfAFiveMiBVolumeUsesFourKiBClustersAndWarns) {
  ExfatLayout layout;
  RecordingLog estimateLog;
  estimateExfatLayout(&layout, &estimateLog, 5ull << 20);
  EXPECT_EQ(layout.origin, kExfatEstimated);
  EXPECT_EQ(layout.clusterSize, 4096u);
  EXPECT_EQ(layout.clusterCount, 1024u);
  EXPECT_EQ(layout.fatOffset, 0x100000u);
  EXPECT_EQ(layout.heapPosition, 0x200000u);
  EXPECT_EQ(layout.rootCluster, 5u);
  EXPECT_TRUE(estimateLog.Has("Exfat does not support volume size less then 7 MiB", LogLevel::Warning));
  EXPECT_TRUE(estimateLog.Has("Generating initial layout approximation for volume length 5242880."));

  struct Case {
    uint64_t length;
    uint32_t clusterSize;
  };
  for (const Case& c :
       {Case{0x700000, 4096}, Case{0x10000000, 32768}, Case{0x800000000, 131072}, Case{4096, 4096}}) {
    estimateExfatLayout(&layout, &estimateLog, c.length);
    EXPECT_EQ(layout.clusterSize, c.clusterSize) << c.length;
  }
  // Shorter than the reserved first MiB: no clusters rather than a wrapped count.
  EXPECT_EQ(layout.clusterCount, 0u);
}

TEST_F(ExfatGuesserTest, FatStartBelowOneMiBIsOmittedAndOneFurtherOnPinsTheBootSector) {
  ExfatSector fat{};
  std::memset(fat.data(), 0xFF, 8);
  fat[0] = 0xF8;
  Feed(0x80000, {fat});
  EXPECT_EQ(guesser.state, kExfatNothingFound);
  EXPECT_TRUE(log.Has("Omitted FAT start at 0x80000 in state 0."));

  const uint64_t heapOffset = guesser.layout.heapOffset;
  Feed(0x300000, {fat});
  EXPECT_EQ(guesser.state, kExfatBootPinned);
  EXPECT_EQ(guesser.layout.vbrPosition, 0x200000u);
  EXPECT_EQ(guesser.layout.heapPosition, 0x200000u + heapOffset);
  EXPECT_TRUE(log.Has("Found FAT start at 0x300000 in state 0; pin VBR at 0x200000."));
}

TEST_F(ExfatGuesserTest, FatStartWhereTheBootSectorSaysConfirmsIt) {
  Feed(0, {MakeExfatBootSector({})});
  ExfatSector fat{};
  std::memset(fat.data(), 0xFF, 8);
  fat[0] = 0xF8;
  Feed(2048 * 512, {fat});
  EXPECT_EQ(guesser.state, kExfatBootPinned);
  EXPECT_EQ(guesser.layout.origin, kExfatConfirmed);
  EXPECT_EQ(guesser.layout.vbrPosition, 0u);
}

TEST_F(ExfatGuesserTest, DirectoryTest) {
  ExfatSector names{};
  for (int i = 0; i < 16; ++i) names[i * 32] = 0xC1;
  EXPECT_TRUE(LooksLikeExfatDirectorySector(names.data(), 1000));

  ExfatSector shortFiles{};
  for (int i = 0; i < 16; ++i) {
    shortFiles[i * 32] = 0x85;
    shortFiles[i * 32 + 1] = 1;
  }
  EXPECT_FALSE(LooksLikeExfatDirectorySector(shortFiles.data(), 1000));

  ExfatSector zeros{};
  EXPECT_FALSE(LooksLikeExfatDirectorySector(zeros.data(), 1000));

  // Good entries after a zero entry do not count.
  ExfatSector late{};
  late[0] = 0x99;  // bad
  for (int i = 2; i < 16; ++i) late[i * 32] = 0xC1;
  EXPECT_FALSE(LooksLikeExfatDirectorySector(late.data(), 1000));

  // Four entries of types no directory holds are outvoted; the fifth decides
  // alone, wherever the five lie.
  ExfatSector fourBad = names;
  for (int i : {3, 7, 11, 15}) fourBad[i * 32] = 0x99;
  EXPECT_TRUE(LooksLikeExfatDirectorySector(fourBad.data(), 1000));
  ExfatSector fiveBad = fourBad;
  fiveBad[14 * 32] = 0x1F;
  EXPECT_FALSE(LooksLikeExfatDirectorySector(fiveBad.data(), 1000));

  const auto set = ExfatSectorsOf(MakeExfatEntrySet({u"photo.jpg", 5000, 20}));
  EXPECT_TRUE(LooksLikeExfatDirectorySector(set[0].data(), 1000));
  ExfatSector upcase{};
  upcase[0] = 0x82;
  StoreLe32(&upcase[20], 2000);  // past the cluster count
  EXPECT_FALSE(LooksLikeExfatDirectorySector(upcase.data(), 1000));
}

// The quick look every sector meets first may only refuse sectors the full
// test refuses: entries of every type a directory holds (in use or not), of
// types none holds, and free ones, with the bytes the full test reads
// (secondary counts, the up-case table's cluster) near their limits.
TEST_F(ExfatGuesserTest, QuickSectorLookRefusesOnlySectorsTheTestRefuses) {
  const uint8_t directoryTypes[] = {0x81, 0x82, 0x83, 0x85, 0xA0, 0xA1, 0xC0, 0xC1, 0xE2,
                                    0x01, 0x02, 0x03, 0x05, 0x20, 0x21, 0x40, 0x41, 0x62};
  uint32_t state = 55;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (const uint64_t clusterCount : {uint64_t{1000}, uint64_t{1} << 32}) {
    size_t quicklyRefused = 0;
    size_t taken = 0;
    for (int i = 0; i < 40000; ++i) {
      ExfatSector sector{};
      for (uint8_t& b : sector) b = static_cast<uint8_t>(next() >> 24);
      // Sectors with more or fewer entries of the types a directory holds.
      const uint32_t goodShare = next() % 17;
      for (int e = 0; e < 16; ++e) {
        uint8_t* entry = &sector[e * 32];
        const uint32_t pick = next() % 16;
        if (pick < goodShare) {
          entry[0] = directoryTypes[next() % sizeof directoryTypes];
          entry[1] = static_cast<uint8_t>(next() % 20);
          StoreLe32(entry + 20, static_cast<uint32_t>(clusterCount - 2 + next() % 4));
        } else if (pick == goodShare) {
          entry[0] = 0;
        }
      }
      const bool counts = CountsAsExfatDirectorySector(sector.data(), clusterCount);
      taken += counts ? 1 : 0;
      EXPECT_EQ(LooksLikeExfatDirectorySector(sector.data(), clusterCount), counts) << i;
      if (SurelyNoExfatDirectorySector(sector.data())) {
        ++quicklyRefused;
        ASSERT_FALSE(counts) << "sector " << i << ", cluster count " << clusterCount;
      }
    }
    EXPECT_GT(quicklyRefused, 1000u);
    EXPECT_GT(taken, 1000u);
  }
}

TEST_F(ExfatGuesserTest, EntrySetsAreAssembledWithNameTimeLengthAndCluster) {
  const std::u16string longName = u"a rather long file name of forty-two chars";
  ExfatFileSpec fileEntry{longName, 123456, 77};
  fileEntry.tenMs = 150;
  Feed(0x500000,
       ExfatSectorsOf(Concat({MakeExfatEntrySet(fileEntry), MakeExfatEntrySet({u"sub", 4096, 80, true})})));
  ASSERT_EQ(sink.sets.size(), 2u);
  const KeptEntrySet& file = sink.sets[0];
  EXPECT_EQ(file.position, 0x500000u);
  EXPECT_EQ(file.name, longName);
  EXPECT_EQ(file.dataLength, 123456u);
  EXPECT_EQ(file.firstCluster, 77u);
  EXPECT_EQ(file.entryCount, 5u);
  EXPECT_EQ(file.time, 1718454621u);  // 2024-06-15 12:30:20 UTC plus 1.5 s
  EXPECT_EQ(sink.sets[1].attributes & 0x10, 0x10u);
  EXPECT_EQ(sink.sets[1].position, 0x500000u + 5 * 32);
  EXPECT_EQ(guesser.state, kExfatDirectorySeen);
}

TEST_F(ExfatGuesserTest, DeletedSetsAreCollectedLikeLiveOnesAndDateZeroGivesTimeZero) {
  ExfatFileSpec deleted{u"gone.txt", 100, 30};
  deleted.deleted = true;
  deleted.date = 0;
  Feed(0x500000, ExfatSectorsOf(MakeExfatEntrySet(deleted)));
  ASSERT_EQ(sink.sets.size(), 1u);
  EXPECT_EQ(sink.sets[0].name, u"gone.txt");
  EXPECT_EQ(sink.sets[0].time, 0u);
}

// Four sets in slots 0 to 12, then a set with three name entries from slot
// 13 on: it ends in the second sector.
std::vector<ExfatSector> SplitSetSectors(const std::u16string& name) {
  return ExfatSectorsOf(Concat(
      {MakeExfatEntrySet({u"a", 1, 10}), MakeExfatEntrySet({u"b", 1, 11}), MakeExfatEntrySet({u"c", 1, 12}),
       MakeExfatEntrySet({u"sixteen chars...", 1, 13}), MakeExfatEntrySet({name, 999, 40})}));
}

TEST_F(ExfatGuesserTest, SetSplitOverTwoSectorsIsAssembledOrDeliveredInPartAfterAJump) {
  const std::u16string name = u"split across the sector boundary.bin";  // 3 name entries
  const auto sectors = SplitSetSectors(name);
  ASSERT_EQ(sectors.size(), 2u);
  Feed(0x600000, {sectors[0]});
  EXPECT_EQ(sink.sets.size(), 4u);
  Feed(0x600200, {sectors[1]});
  ASSERT_EQ(sink.sets.size(), 5u);
  EXPECT_EQ(sink.sets[4].name, name);
  EXPECT_EQ(sink.sets[4].position, 0x600000u + 13 * 32);

  sink.sets.clear();
  Feed(0x700000, {sectors[0]});
  Feed(0x900000, {sectors[1]});  // not the next sector: the first part goes alone
  ASSERT_EQ(sink.sets.size(), 5u);
  EXPECT_EQ(sink.sets[4].name, name.substr(0, 15));
  EXPECT_EQ(sink.sets[4].entryCount, 3u);
}

TEST_F(ExfatGuesserTest, PendingSetIsFlushedAtASectorThatHoldsNoEntries) {
  const std::u16string name = u"split across the sector boundary.bin";
  const auto sectors = SplitSetSectors(name);
  ExfatSector noise{};
  std::memset(noise.data(), 0x5A, noise.size());
  Feed(0x600000, {sectors[0], noise});
  ASSERT_EQ(sink.sets.size(), 5u);
  EXPECT_EQ(sink.sets[4].name, name.substr(0, 15));
  // The later names of an unrelated sector start nothing.
  Feed(0x600400, {sectors[1]});
  EXPECT_EQ(sink.sets.size(), 5u);
}

TEST_F(ExfatGuesserTest, SetsWhoseDataCannotLieInTheHeapAreDropped) {
  Feed(0x500000, ExfatSectorsOf(Concat(
                     {MakeExfatEntrySet({u"zero", 100, 0}), MakeExfatEntrySet({u"one", 100, 1}),
                      MakeExfatEntrySet({u"empty", 0, 0}), MakeExfatEntrySet({u"far", 100, 100000000}),
                      MakeExfatEntrySet({u"huge", 1ull << 40, 50}), MakeExfatEntrySet({u"ok", 100, 2})})));
  ASSERT_EQ(sink.sets.size(), 2u);
  EXPECT_EQ(sink.sets[0].name, u"empty");  // no data: only its position counts
  EXPECT_EQ(sink.sets[1].name, u"ok");
}

// Against a layout read from a boot sector (heap of 7680 clusters, numbered
// 2 to 7681, ending where the 32 MiB volume ends): the heap's last clusters
// hold files like any other, data that runs past the volume's end is kept
// for the rebuild to cut, and a cluster past the heap holds nothing.
TEST_F(ExfatGuesserTest, TheHeapsLastClustersHoldFilesAndClustersPastItNone) {
  Feed(0, {MakeExfatBootSector({})});
  ASSERT_EQ(guesser.layout.clusterCount, 7680u);
  struct Case {
    const char16_t* name;
    uint32_t firstCluster;
    uint64_t length;
    bool kept;
  };
  const Case cases[] = {
      {u"second-last", 7680, 4096, true},
      {u"last", 7681, 4096, true},
      {u"past-end", 7681, 1 << 20, true},  // placed later, cut at the volume's end
      {u"after-heap", 7682, 4096, false},
      {u"far-after", 0xFFFFFFFF, 4096, false},
  };
  std::vector<ExfatEntry> entries;
  for (const Case& c : cases) {
    const std::vector<ExfatEntry> set = MakeExfatEntrySet({c.name, c.length, c.firstCluster});
    entries.insert(entries.end(), set.begin(), set.end());
  }
  Feed(0x500000, ExfatSectorsOf(entries));
  std::vector<std::u16string> kept;
  for (const auto& set : sink.sets) kept.push_back(set.name);
  for (const Case& c : cases) {
    const bool found = std::find(kept.begin(), kept.end(), std::u16string(c.name)) != kept.end();
    EXPECT_EQ(found, c.kept) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  // What is kept is placed inside the volume, never past its end.
  for (const auto& set : sink.sets) {
    const auto extent = PlaceExfatExtent(guesser.layout, set.firstCluster, set.dataLength, UINT64_MAX);
    ASSERT_TRUE(extent);
    EXPECT_LE(extent->position + extent->length, 32ull << 20);
  }
}

TEST_F(ExfatGuesserTest, HeapIsGuessedFromTheUpcaseTableAndItsDirectoryEntry) {
  // Format-tool order: up-case table in cluster 3, then the root folder in
  // cluster 4 naming it; the heap starts 2 MiB into a volume at 0x1000000.
  const uint64_t heap = 0x1000000 + 0x200000;
  const uint32_t cluster = guesser.layout.clusterSize;
  Feed(heap + cluster, {MakeUncompressedUpcaseSector()});
  EXPECT_EQ(guesser.state, kExfatUpcaseFirst);
  std::vector<ExfatEntry> root = {MakeExfatUpcaseEntry(3)};
  const auto file = MakeExfatEntrySet({u"a.txt", 10, 9});
  root.insert(root.end(), file.begin(), file.end());
  Feed(heap + 2 * cluster, ExfatSectorsOf(root));
  EXPECT_EQ(guesser.state, kExfatHeapGuessed);
  EXPECT_EQ(guesser.layout.origin, kExfatGuessedFromUpcase);
  EXPECT_EQ(guesser.layout.heapPosition, heap);
  EXPECT_EQ(guesser.layout.upcaseCluster, 3u);
  EXPECT_EQ(guesser.layout.rootPosition, heap + 2 * cluster);
}

TEST_F(ExfatGuesserTest, UpcaseGuessNeverOverridesAConfirmedLayout) {
  Feed(0, {MakeExfatBootSector({})});
  Feed(12 * 512, {MakeExfatBootSector({})});
  const uint64_t heap = guesser.layout.heapPosition;
  Feed(0x900000, ExfatSectorsOf({MakeExfatUpcaseEntry(3)}));
  EXPECT_EQ(guesser.state, kExfatUpcaseEntrySeen);
  Feed(0xA00000, {MakeUncompressedUpcaseSector()});
  EXPECT_EQ(guesser.state, kExfatHeapGuessed);
  EXPECT_EQ(guesser.layout.heapPosition, heap);
  EXPECT_TRUE(log.HasPrefix("Omitted guessed heap position"));
}

}  // namespace
}  // namespace qx::test
