// The directory parser: long-name runs (live and deleted), "." and "..",
// labels, free and invalid entries, and what the listener hears.
#include <gtest/gtest.h>

#include <vector>

#include "storage/fat/fat_dir_parser.h"
#include "storage/fat/fat_layout.h"
#include "tests/storage/fat/fat_test_bytes.h"

namespace qx {
namespace {

using test::ChecksumOf;
using test::EntrySpec;
using test::MakeEntry;
using test::MakeLfnEntry;

// One call of the listener. For entries and labels `folder` and `parent` stay 0 whatever the
// parser found; the clusters are then in `entry`. The unique_ptr makes an event movable but not
// copyable.
struct Event {
  std::string kind;
  uint64_t position = 0;
  std::unique_ptr<Fat32DirEntry> entry;
  uint32_t folder = 0, parent = 0;
};

class Recorder : public Fat32DirEntryListener {
 public:
  std::vector<Event> events;
  void OnDirEntry(uint64_t p, std::unique_ptr<Fat32DirEntry> e) override { events.push_back({"entry", p, std::move(e)}); }
  void OnVolumeLabel(uint64_t p, std::unique_ptr<Fat32DirEntry> e) override { events.push_back({"label", p, std::move(e)}); }
  void OnDotEntries(uint32_t folder, uint64_t dot, uint32_t parent, uint64_t) override {
    events.push_back({"dots", dot, nullptr, folder, parent});
  }
  void OnInvalidEntry(uint64_t p, uint32_t folder, uint32_t parent) override {
    events.push_back({"invalid", p, nullptr, folder, parent});
  }
  void OnDirectoryEnd(uint64_t p, uint32_t folder, uint32_t parent) override {
    events.push_back({"end", p, nullptr, folder, parent});
  }
};

class Folder {
 public:
  void Add(const std::array<uint8_t, 32>& entry) { bytes.insert(bytes.end(), entry.begin(), entry.end()); }
  // A long name in the usual order: last part first, then down to part 0, then
  // the short entry. `spoilSlot` changes the checksum of one slot.
  void AddNamed(const std::u16string& longName, EntrySpec shortEntry, bool deleted = false, int spoilSlot = -1) {
    // Rounds up: 30 characters give (30 + 12) / 13 = 3 slots and 26 give 2. An empty name gives
    // none, so just the short entry is added.
    int parts = static_cast<int>((longName.size() + 12) / 13);
    // Taken before the first byte becomes 0xE5 further down, because deleting a file on a FAT
    // volume leaves the checksum in its slots as it was.
    uint8_t sum = ChecksumOf(shortEntry.name);
    for (int part = parts - 1; part >= 0; --part) {
      // Three parts get 0x43, 0x02 and 0x01 in this order: numbers count from 1, and 0x40 marks
      // the last part, which is written first.
      uint8_t sequence = static_cast<uint8_t>(part + 1) | (part == parts - 1 ? 0x40 : 0);
      // Deletion overwrites this byte, so both the number and the last-part flag are lost.
      if (deleted) sequence = 0xE5;
      uint8_t slotSum = (part == spoilSlot) ? static_cast<uint8_t>(sum + 1) : sum;
      Add(MakeLfnEntry(sequence, longName, part, slotSum));
    }
    if (deleted) shortEntry.name[0] = '\xE5';
    Add(MakeEntry(shortEntry));
  }
  std::vector<uint8_t> bytes;
};

class ParserTest : public ::testing::Test {
 protected:
  Fat32Layout layout{100ULL << 20, 4096};
  Fat32DirEntryParser parser{layout, DefaultFat32NamingOptions()};
  Recorder recorder;

  // Feeds the whole folder in one call. `start` is the position of its first byte, so slot n,
  // counted from 0, lies at start + 32 * n.
  ParserState ParseAll(const Folder& folder, uint64_t start = 1000) {
    return parser.Parse(start, folder.bytes.data(), static_cast<uint32_t>(folder.bytes.size()), recorder);
  }
  // The pointers belong to `recorder` and are good as long as its events are.
  std::vector<const Fat32DirEntry*> Entries() const {
    std::vector<const Fat32DirEntry*> out;
    for (const Event& e : recorder.events)
      if (e.kind == "entry") out.push_back(e.entry.get());
    return out;
  }
};

EntrySpec With(const std::string& name11, uint8_t attributes, uint32_t cluster, uint32_t size = 0) {
  EntrySpec shape;
  shape.name = name11;
  shape.attributes = attributes;
  shape.firstCluster = cluster;
  shape.size = size;
  return shape;
}

const std::u16string kThreePartName = u"Three part long file name.text";  // 30 characters

EntrySpec ShortEntry(const std::string& name11) {
  EntrySpec shape;
  shape.name = name11;
  return shape;
}

TEST_F(ParserTest, AssemblesALongNameOfThreeParts) {
  Folder folder;
  folder.AddNamed(kThreePartName, ShortEntry("THREEP~1TEX"));
  // The bytes ran out before a free entry, so the folder may go on.
  EXPECT_EQ(ParseAll(folder), ParserState::NeedMore);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->longName, "Three part long file name.text");
  EXPECT_EQ(entries[0]->shortName, "THREEP~1.TEX");
  EXPECT_EQ(entries[0]->position, 1000u) << "the position of the first long-name slot";
  EXPECT_FALSE(entries[0]->deleted);
}

TEST_F(ParserTest, ADisagreeingChecksumDropsTheLongName) {
  Folder folder;
  // The middle slot is spoiled, so the run breaks after a good first slot. The entry itself
  // survives: its short name stands in for the long one, and its position is that of the short
  // entry, 1000 + 3 * 32 = 1096, not the start of the run.
  folder.AddNamed(kThreePartName, ShortEntry("THREEP~1TEX"), false, /*spoilSlot=*/1);
  ParseAll(folder);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->longName, "THREEP~1.TEX");
  EXPECT_EQ(entries[0]->position, 1000u + 3 * 32);
}

TEST_F(ParserTest, ALongNameOfAnotherShortEntryIsNotAttached) {
  Folder folder;
  EntrySpec other = ShortEntry("OTHER   TXT");
  uint8_t wrongSum = ChecksumOf("THREEP~1TEX");
  // A complete name in one slot, 0x41 being first and last part at once, so the checksum is what
  // shows that it belongs to another short entry.
  folder.Add(MakeLfnEntry(0x41, u"Wrong.txt", 0, wrongSum));
  folder.Add(MakeEntry(other));
  ParseAll(folder);
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0]->longName, "OTHER.TXT");
}

TEST_F(ParserTest, ADeletedFileGetsItsLongNameBack) {
  Folder folder;
  // With 0xE5 in its first byte the short entry no longer yields the checksum its slots carry, so
  // a plain comparison would lose the long name. The first letter of the short name is not
  // recovered and shows as an underscore.
  folder.AddNamed(kThreePartName, ShortEntry("THREEP~1TEX"), /*deleted=*/true);
  ParseAll(folder);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0]->deleted);
  EXPECT_EQ(entries[0]->longName, "Three part long file name.text");
  EXPECT_EQ(entries[0]->shortName, "_HREEP~1.TEX");
  EXPECT_EQ(entries[0]->position, 1000u);
}

struct LeftoverCase {
  int part;             // which 13 characters of the old name are left
  bool sameChecksum;    // with the checksum of the name that follows
  bool followerDeleted;
};

TEST(ParserLeftovers, ANameAfterLeftoverSlotsIsStillAssembled) {
  // A deleted slot left over from an old name, before a live or a deleted
  // name: neither the new name's live slots nor its last part (which holds
  // the name's end) are taken into the old run, whatever the checksum.
  const std::u16string oldName = u"leftover of an old name";  // part 0 has no end, part 1 has
  const LeftoverCase cases[] = {{1, false, false}, {1, true, false}, {0, true, false},
                                {1, false, true},  {1, true, true},  {0, true, true}};
  for (const LeftoverCase& c : cases) {
    // A new parser for each case, because a run of slots is kept between calls.
    Fat32Layout layout{100ULL << 20, 4096};
    Fat32DirEntryParser parser{layout, DefaultFat32NamingOptions()};
    Recorder recorder;
    Folder folder;
    const uint8_t sum = c.sameChecksum ? ChecksumOf("REPORT~1PDF") : uint8_t{0x11};
    folder.Add(MakeLfnEntry(0xE5, oldName, c.part, sum));
    // The new name has 23 characters and so two slots. Where it is deleted and the checksums are
    // equal, the sequence bytes and checksums of old and new slots are the same, and the end of
    // the name in the new last part shows where the new run starts. The expected position, 1032,
    // is the slot right after the leftover.
    folder.AddNamed(u"Report for the year.pdf", ShortEntry("REPORT~1PDF"), c.followerDeleted);
    parser.Parse(1000, folder.bytes.data(), static_cast<uint32_t>(folder.bytes.size()), recorder);
    const std::string label = "part " + std::to_string(c.part) + (c.sameChecksum ? " same sum" : "") +
                              (c.followerDeleted ? " deleted" : " live");
    // Stops the test on failure, since the next lines use the first event. One event also means
    // that the leftover slot is not reported by itself.
    ASSERT_EQ(recorder.events.size(), 1u) << label;
    EXPECT_EQ(recorder.events[0].entry->longName, "Report for the year.pdf") << label;
    EXPECT_EQ(recorder.events[0].entry->position, 1000u + 32) << label;
  }
}

TEST_F(ParserTest, CyrillicNamesInBothForms) {
  Folder folder;
  // Short name bytes in code page 866: "ОТЧЕТ~1" and "DOC".
  folder.AddNamed(u"Отчёт за год.docx", ShortEntry("\x8E\x92\x97\x85\x92~1 DOC"));
  ParseAll(folder);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->longName, "Отчёт за год.docx");
  EXPECT_EQ(entries[0]->shortName, "ОТЧЕТ~1.DOC");
}

TEST_F(ParserTest, OneEntryAtATimeKeepsTheRunAcrossCalls) {
  Folder folder;
  folder.AddNamed(kThreePartName, ShortEntry("THREEP~1TEX"));
  // This overload takes a single entry and hands its result out through `slot`. Three calls just
  // store long-name slots in the parser; the fourth brings the short entry, and the result carries
  // the position of the first call, 2000, not 2096.
  std::unique_ptr<Fat32DirEntry> slot;
  std::vector<ParserState> states;
  for (size_t k = 0; k < folder.bytes.size(); k += 32)
    states.push_back(parser.Parse(2000 + k, folder.bytes.data() + k, slot));
  EXPECT_EQ(states, (std::vector<ParserState>{ParserState::NeedMore, ParserState::NeedMore, ParserState::NeedMore,
                                              ParserState::EntryReady}));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->longName, "Three part long file name.text");
  EXPECT_EQ(slot->position, 2000u);
}

TEST_F(ParserTest, DotEntriesNameTheFolderUntilItEnds) {
  Folder folder;
  folder.Add(MakeEntry(With(".          ", 0x10, 9)));
  // Cluster 0 in ".." means that the parent is the root. The two dot entries together make one
  // event.
  folder.Add(MakeEntry(With("..         ", 0x10, 0)));
  folder.Add(MakeEntry(ShortEntry("A       TXT")));
  folder.Add(std::array<uint8_t, 32>{});  // free: the end of the folder
  // Lies behind the end mark and must not be reported: the three events are dots, entry and end.
  folder.Add(MakeEntry(ShortEntry("B       TXT")));
  EXPECT_EQ(ParseAll(folder, 0), ParserState::DirectoryEnd);
  ASSERT_EQ(recorder.events.size(), 3u);
  EXPECT_EQ(recorder.events[0].kind, "dots");
  EXPECT_EQ(recorder.events[0].folder, 9u);
  EXPECT_EQ(recorder.events[0].parent, 0u);
  EXPECT_EQ(recorder.events[1].kind, "entry");
  EXPECT_EQ(recorder.events[1].entry->folderCluster, 9u);
  EXPECT_EQ(recorder.events[1].entry->parentCluster, 0u);
  EXPECT_EQ(recorder.events[2].kind, "end");
  EXPECT_EQ(recorder.events[2].position, 96u);
  // The folder is forgotten at its end, so that entries parsed next are not placed in cluster 9.
  EXPECT_EQ(parser.FolderCluster(), Fat32DirEntryParser::kNoCluster);
}

TEST_F(ParserTest, AnInvalidEntryStopsTheParse) {
  Folder folder;
  folder.Add(MakeEntry(ShortEntry("A       TXT")));
  // The blank before B makes this entry invalid. The entry for C behind it is not reported, which
  // leaves two events.
  folder.Add(MakeEntry(ShortEntry("A B     TXT")));
  folder.Add(MakeEntry(ShortEntry("C       TXT")));
  EXPECT_EQ(ParseAll(folder, 0), ParserState::Invalid);
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[1].kind, "invalid");
  EXPECT_EQ(recorder.events[1].position, 32u);
  // Neither dot entries nor a label came before, so the folder is unknown, which is not the same
  // as 0, the root.
  EXPECT_EQ(recorder.events[0].entry->folderCluster, Fat32DirEntryParser::kNoCluster);
}

TEST_F(ParserTest, AVolumeLabelPlacesTheFollowingEntriesInTheRoot) {
  Folder folder;
  // FAT keeps the volume label in the root folder, so a label tells the parser where it is: the
  // next entry gets folder 0 instead of kNoCluster.
  folder.Add(MakeEntry(With("MY DISK    ", 0x08, 0, 0)));
  folder.Add(MakeEntry(ShortEntry("A       TXT")));
  ParseAll(folder, 0);
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[0].kind, "label");
  EXPECT_EQ(recorder.events[0].entry->shortName, "MY DISK    ");
  EXPECT_TRUE(recorder.events[0].entry->label);
  EXPECT_EQ(recorder.events[1].entry->folderCluster, 0u);
}

}  // namespace
}  // namespace qx
