// The exFAT catalog collector: the heap vote, the rebuilt folder tree and the
// paths, on entry sets handed to it directly.
#include "storage/exfat/exfat_collector.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "platform/text/text_codec.h"
#include "tests/storage/exfat/exfat_recording.h"

namespace qx::test {
namespace {

constexpr uint32_t kCluster = 4096;

// The fields of an entry set that the tests vary. `position` is the byte where the entry itself
// lies, while `cluster` is where the data it describes begins.
struct Entry {
  uint64_t position;
  std::u16string name;
  uint64_t length;
  uint32_t cluster;
  bool folder = false;
};

class ExfatCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    collector.log = &log;
    // By default the layout counts as read from a boot sector. Tests of the vote change the origin
    // to estimated or confirmed first.
    layout.origin = kExfatFromBootSector;
    layout.clusterSize = kCluster;
    layout.sectorSize = 512;
    layout.heapPosition = 0x200000;
    layout.heapOffset = 0x200000;
    layout.clusterCount = 1 << 20;
    layout.length = 1ull << 32;
    layout.rootCluster = 5;
  }

  // The set borrows the characters of the name from `entry`, and the length counts UTF-16 units.
  // Attribute 0x10 marks a folder and 0x20 an ordinary file.
  void Collect(const Entry& entry) {
    ExfatEntrySet set;
    set.position = entry.position;
    set.name = entry.name.data();
    set.nameLength = static_cast<uint32_t>(entry.name.size());
    set.dataLength = entry.length;
    set.firstCluster = entry.cluster;
    set.attributes = entry.folder ? 0x10 : 0x20;
    collectExfatEntry(&collector, set);
  }

  // exFAT numbers its clusters from 2 and an entry takes 32 bytes. With the heap at 0x200000,
  // cluster 57 slot 2 is 0x200000 + 55 * 4096 + 64 = 0x237040. The current heap position is used,
  // so a vote that moves the heap changes later results.
  uint64_t InCluster(uint32_t cluster, uint32_t slot = 0) const {
    return layout.heapPosition + uint64_t{cluster - 2} * kCluster + slot * 32;
  }

  // Path of every node by name, after the match.
  std::map<std::string, std::string> Paths() {
    std::map<std::string, std::string> paths;
    ExfatNodeWalk walk = StartExfatNodeWalk(&collector);
    while (ExfatNode* node = nextExfatNode(&walk)) {
      // Nodes that got no path are left out. Names are the keys, so tests need distinct ones: a
      // later node replaces an earlier one of the same name.
      if (node->path == nullptr) continue;
      paths[Utf16ToUtf8(std::u16string_view(node->name, node->nameBytes / 2))] =
          Utf16ToUtf8(std::u16string_view(node->path, node->pathBytes / 2));
    }
    return paths;
  }

  // Places the collected entries into folders and may move layout.heapPosition, so entries have to
  // be collected before it is called.
  void Match() {
    Cause* cause = nullptr;
    ASSERT_NE(matchExfatHeap(&collector, &layout, &cause), nullptr);
  }

  // Declared before the collector, which holds a pointer to it, so the log is destroyed last.
  RecordingLog log;
  ExfatCollector collector;
  ExfatLayout layout;
};

TEST_F(ExfatCollectorTest, TwoFoldersGiveTheHeapPositionWithTwoHits) {
  layout.origin = kExfatEstimated;
  Collect({0x100000 + 3 * kCluster + 64, u"ten", kCluster, 10, true});
  Collect({0x100000 + 3 * kCluster + 96, u"twenty", kCluster, 20, true});
  // A vote subtracts a folder's first cluster, in bytes, from the position of an entry: 0x108000 -
  // 10 * 4096 = 0xfe000. The next entry gives 0x112000 - 20 * 4096 = 0xfe000 as well, hence two
  // hits. The heap starts at cluster 2, two clusters further on, at 0x100000.
  Collect({0x100000 + 8 * kCluster, u"a.txt", 10, 30});
  Collect({0x100000 + 18 * kCluster, u"b.txt", 10, 31});
  Match();
  EXPECT_EQ(layout.heapPosition, 0x100000u);
  EXPECT_TRUE(log.Has("Best match position is 0xfe000, hits count is 2."));
  EXPECT_TRUE(log.Has("Calculated heap position is 0x100000, offset is 0x100000."));
  const auto paths = Paths();
  EXPECT_EQ(paths.at("a.txt"), "\\ten\\a.txt");
  EXPECT_EQ(paths.at("b.txt"), "\\twenty\\b.txt");
}

TEST_F(ExfatCollectorTest, ForbiddenGroupIsNeverChosen) {
  layout.origin = kExfatEstimated;
  // Folder X's own entry lies at 0x300040, so X cannot start in the cluster
  // that ends with that sector: the three-hit group through 0x2FFE00 is out.
  Collect({0x300040, u"X", kCluster, 100, true});
  Collect({0x10000040, u"Y", kCluster, 200, true});
  Collect({0x10001040, u"Z", kCluster, 300, true});
  // The first three positions less 100, 200 and 300 clusters all give 0x29be00, the group with
  // three hits. Its cluster for X would run from 0x2ffe00 to 0x300e00 and so contain X's own
  // entry. Y and Z also meet at 0x2ffe00 - 200 clusters = 0x363e00 - 300 clusters = 0x237e00.
  // Other groups have two hits too, among them 0x738000 from the last two positions, and the
  // lowest wins.
  for (uint64_t p : {0x2FFE00ull, 0x363E00ull, 0x3C7E00ull, 0x800000ull, 0x864000ull})
    Collect({p, u"f", 1, 40});
  Match();
  EXPECT_TRUE(log.Has("Best match with forbidden areas. Position is 0x29be00, hits count is 3."))
      << log.All();
  EXPECT_TRUE(log.Has("Best match position is 0x237e00, hits count is 2."));
  EXPECT_EQ(layout.heapPosition, 0x237e00u + 2 * kCluster);
}

TEST_F(ExfatCollectorTest, WithoutFoldersTheHeapStaysAndAWarningIsLogged) {
  Collect({InCluster(9), u"a.txt", 10, 30});
  Match();
  EXPECT_TRUE(log.Has("Could not match folder clusters with positions.", LogLevel::Warning));
  EXPECT_EQ(layout.heapPosition, 0x200000u);
}

TEST_F(ExfatCollectorTest, ConfirmedHeapIsKeptAgainstAOneHitVote) {
  layout.origin = kExfatConfirmed;
  // Folder and file together give a single vote: 0x230000 - 40 * 4096 = 0x208000, which would put
  // the heap at 0x20a000. One hit is too weak to move a confirmed heap.
  Collect({InCluster(5, 3), u"only", kCluster, 40, true});
  Collect({InCluster(50), u"inside.txt", 10, 60});  // one folder: one hit, somewhere
  Match();
  EXPECT_EQ(layout.heapPosition, 0x200000u);
  EXPECT_TRUE(log.HasPrefix("Kept confirmed heap position 0x200000"));

  // Two folders that agree overrule it.
  ExfatCollector second;
  second.log = &log;
  ExfatLayout confirmed = layout;
  // A wrong heap on purpose. InCluster still computes the positions from the heap at 0x200000, so
  // both folders vote for that one.
  confirmed.heapPosition = 0x180000;
  for (const Entry& e : {Entry{InCluster(5, 3), u"ten", kCluster, 10, true},
                         Entry{InCluster(5, 4), u"twenty", kCluster, 20, true},
                         Entry{InCluster(10), u"a", 1, 30}, Entry{InCluster(20), u"b", 1, 31}}) {
    // Collect feeds only the fixture's collector, so the second one is filled by hand.
    ExfatEntrySet set;
    set.position = e.position;
    set.name = e.name.data();
    set.nameLength = static_cast<uint32_t>(e.name.size());
    set.dataLength = e.length;
    set.firstCluster = e.cluster;
    set.attributes = e.folder ? 0x10 : 0;
    collectExfatEntry(&second, set);
  }
  Cause* cause = nullptr;
  ASSERT_NE(matchExfatHeap(&second, &confirmed, &cause), nullptr);
  EXPECT_EQ(confirmed.heapPosition, 0x200000u);
}

TEST_F(ExfatCollectorTest, EntryInNoFolderGoesToANumberedLostFolderUnderOrphan) {
  Collect({InCluster(57, 2), u"name.txt", 10, 90});
  Match();
  // The lost folder is named after the cluster that holds the entry, not the cluster of its data.
  // The two folders in the log line are Orphan and Lost57; the root is not counted.
  EXPECT_EQ(Paths().at("name.txt"), "\\Orphan\\Lost57\\name.txt");
  EXPECT_TRUE(log.Has("Restored 1 files and 2 folders from exFAT metainfo.")) << log.All();
}

TEST_F(ExfatCollectorTest, EntryRightAfterTheRootsRunGrowsTheRoot) {
  Collect({InCluster(6), u"six.txt", 10, 90});
  Collect({InCluster(7), u"seven.txt", 10, 91});
  Match();
  const auto paths = Paths();
  EXPECT_EQ(paths.at("six.txt"), "\\six.txt");
  EXPECT_EQ(paths.at("seven.txt"), "\\seven.txt");
  // The root starts as cluster 5 alone. The entry in cluster 6 extends it by one, which makes
  // cluster 7 the next in line: clusters 5 to 7 are 12288 bytes.
  EXPECT_EQ(collector.rootFolder->dataLength, 3u * kCluster);
  EXPECT_EQ(collector.orphanFolder, nullptr);
}

TEST_F(ExfatCollectorTest, FolderThatWouldBeItsOwnAncestorGoesUnderOrphan) {
  // "loop" holds its own entry; "a" and "b" each hold the other's entry.
  Collect({InCluster(70, 1), u"loop", kCluster, 70, true});
  // This entry lies in cluster 80, where b's data starts, and b's entry lies in cluster 81, where
  // a's data starts.
  Collect({InCluster(80, 1), u"a", kCluster, 81, true});
  Collect({InCluster(81, 1), u"b", kCluster, 80, true});
  Collect({InCluster(70, 2), u"kept.txt", 5, 99});
  Match();
  const auto paths = Paths();
  // Only the link that closes the circle is replaced: the folder moves under Orphan, without a
  // numbered folder between, and keeps its own contents.
  EXPECT_EQ(paths.at("loop"), "\\Orphan\\loop");
  EXPECT_EQ(paths.at("kept.txt"), "\\Orphan\\loop\\kept.txt");
  // "a" goes into "b" first; "b" would then go into its own child.
  EXPECT_EQ(paths.at("b"), "\\Orphan\\b");
  EXPECT_EQ(paths.at("a"), "\\Orphan\\b\\a");
}

TEST_F(ExfatCollectorTest, NamesCannotAddPathLevels) {
  // Both entries lie in cluster 6, right after the root's cluster, so the root grows over them and
  // they get no lost folder.
  Collect({InCluster(6), u"..", 10, 90});
  Collect({InCluster(6, 3), u"a\\b/c", 10, 91});
  Match();
  ExfatNodeWalk walk = StartExfatNodeWalk(&collector);
  std::vector<std::string> paths;
  while (ExfatNode* node = nextExfatFileNode(&walk))
    paths.push_back(Utf16ToUtf8({node->path, node->pathBytes / 2}));
  // Dots and separators become underscores one for one, so a recovered name can neither climb out
  // of its folder nor create a new level.
  EXPECT_EQ(paths, (std::vector<std::string>{"\\__", "\\a_b_c"}));
}

TEST_F(ExfatCollectorTest, EmptyFilesOnlyAddTheirPosition) {
  Collect({InCluster(9), u"empty.txt", 0, 0});
  // An empty file has no data to restore and gets no node, but the place of its entry is still
  // evidence for the heap vote.
  EXPECT_EQ(collector.positions.count, 1u);
  ExfatNodeWalk walk = StartExfatNodeWalk(&collector);
  EXPECT_EQ(nextExfatNode(&walk), nullptr);
}

TEST_F(ExfatCollectorTest, DeepFolderChainsGetBoundedPathsWithoutRecursion) {
  // 100000 nested folders, each the next cluster's only entry (not at a
  // sector start, so no vote runs).
  const uint32_t depth = 100000;
  // Folder i has its entry in cluster 1000 + i and its contents in 1001 + i, where the next entry
  // lies. The leaf in cluster 101000 belongs to the last folder. At two characters a level, a full
  // path would exceed 200000 characters.
  for (uint32_t i = 0; i < depth; ++i) Collect({InCluster(1000 + i, 1), u"d", kCluster, 1001 + i, true});
  Collect({InCluster(1000 + depth, 1), u"leaf.txt", 1, 7});
  Match();
  ExfatNodeWalk walk = StartExfatNodeWalk(&collector);
  const ExfatNode* leaf = nextExfatFileNode(&walk);
  ASSERT_NE(leaf, nullptr);
  const std::u16string path(leaf->path, leaf->pathBytes / 2);
  EXPECT_LE(path.size(), kMaxExfatPathChars);
  // An overlong path loses its upper levels, Lost1000 among them, and starts again under Orphan.
  // The levels next to the file are kept.
  EXPECT_EQ(path.substr(0, 10), u"\\Orphan\\d\\");
  EXPECT_EQ(path.substr(path.size() - 11), u"\\d\\leaf.txt");
  // The first levels keep their place below the lost folder.
  ExfatNodeWalk first = StartExfatNodeWalk(&collector);
  const ExfatNode* top = nextExfatNode(&first);
  EXPECT_EQ(std::u16string(top->path, top->pathBytes / 2), u"\\Orphan\\Lost1000\\d");
}

// The specified vote, pair by pair: every (folder, position) pair, every key.
ExfatVoteResult BruteForceVote(const ExfatCollector& c, uint32_t clusterSize) {
  struct Tally {
    uint32_t hits = 0;
    bool forbidden = false;
  };
  std::map<int64_t, Tally> groups;
  const auto* positions = static_cast<const uint64_t*>(c.positions.data);
  const auto* folders = static_cast<const ExfatFolderElement*>(c.folders.data);
  for (uint32_t f = 0; f < c.folders.count; ++f) {
    // Start of the earliest cluster that would still contain the sector of the folder's own entry.
    // For an entry at 0x300040 and 4096-byte clusters it is 0x300000 - 4096 + 512 = 0x2ff200.
    // Signed, because a folder near the start of the image gives a negative value.
    const int64_t adjusted = static_cast<int64_t>(static_cast<uint64_t>(folders[f].position) & ~511ull) -
                             int64_t{clusterSize} + 512;
    for (uint32_t i = 0; i < c.positions.count; ++i) {
      const auto p = static_cast<int64_t>(positions[i]);
      // The key is where cluster 0 would lie, had this folder's contents started at this position.
      Tally& tally = groups[p - int64_t{folders[f].firstCluster} * clusterSize];
      ++tally.hits;
      // One contradicting pair rules out the whole group, including the hits that other folders
      // gave it.
      if (p >= adjusted && p < adjusted + clusterSize) tally.forbidden = true;
    }
  }
  ExfatVoteResult best;
  for (const auto& [key, tally] : groups) {
    // The map runs in ascending order and a tie does not replace the best, so the lowest key wins
    // among equals. Negative keys would put cluster 0 before the image and are skipped.
    if (tally.forbidden || key < 0 || tally.hits <= best.hits) continue;
    best = {true, static_cast<uint64_t>(key) + 2ull * clusterSize, tally.hits};
  }
  return best;
}

TEST_F(ExfatCollectorTest, VoteAgreesWithThePairByPairCountOnRandomCatalogs) {
  // The fixed seed gives the same 200 catalogs in each run, so a reported round number can be
  // reproduced.
  std::mt19937_64 random(26);
  for (int round = 0; round < 200; ++round) {
    ExfatCollector c;
    RecordingLog quiet;
    c.log = &quiet;
    ExfatLayout l = layout;
    l.origin = kExfatEstimated;
    const uint32_t folders = 1 + random() % 12;
    const uint32_t positions = 1 + random() % 40;
    // Few clusters and sectors, so that keys collide often.
    std::vector<uint64_t> sectors;
    // Positions may repeat, and each copy counts as a hit of its own in both counts.
    for (uint32_t i = 0; i < positions; ++i) sectors.push_back((random() % 400) * 512);
    std::sort(sectors.begin(), sectors.end());
    for (uint32_t i = 0; i < folders; ++i) {
      // Slots 1 to 15 keep the folder entries off the sector starts, so only the positions
      // collected below take part in the vote.
      Entry folder{(random() % 400) * 512 + 32 * (1 + random() % 15), u"f", kCluster,
                   static_cast<uint32_t>(2 + random() % 60), true};
      ExfatEntrySet set;
      set.position = folder.position;
      set.name = folder.name.data();
      set.nameLength = 1;
      set.dataLength = folder.length;
      set.firstCluster = folder.cluster;
      set.attributes = 0x10;
      collectExfatEntry(&c, set);
    }
    for (uint64_t p : sectors) {
      ExfatEntrySet set;
      set.position = p;
      // With a length of zero the set adds its position and no node, so it needs no name or
      // cluster.
      set.dataLength = 0;
      collectExfatEntry(&c, set);
    }
    // Counted before the match, from the tables as they were collected.
    const ExfatVoteResult expected = BruteForceVote(c, kCluster);
    Cause* cause = nullptr;
    ASSERT_NE(matchExfatHeap(&c, &l, &cause), nullptr);
    if (expected.found) {
      EXPECT_EQ(l.heapPosition, expected.heapPosition) << "round " << round;
    } else {
      // Without a usable group the heap has to stay where the copied layout had it.
      EXPECT_EQ(l.heapPosition, layout.heapPosition) << "round " << round;
      EXPECT_TRUE(quiet.Has("Could not match folder clusters with positions.", LogLevel::Warning));
    }
  }
}

}  // namespace
}  // namespace qx::test
