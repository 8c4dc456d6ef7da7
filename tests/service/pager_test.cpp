// The page file on its own: geometry, the journal's states, replay and its
// checks, the broken state, the cache bound inside transactions.
#include <sys/stat.h>

#include <cstring>
#include <tuple>

#include "platform/file/fault_injecting_file_system.h"
#include "common/byte_order.h"
#include "service/store/journal_format.h"
#include "service/store/page_format.h"
#include "service/store/store_error.h"
#include "tests/service/store_test_support.h"

namespace qx::service {
namespace {

using platform::FaultInjectingFileSystem;
using testing::ReadWhole;
using testing::TempDir;
using testing::WriteWhole;

// A database of `pages` pages of `page_size` whose header says so, page n
// filled with the byte n.
std::vector<uint8_t> RawDatabase(uint32_t page_size, uint32_t pages, bool swapped = false) {
  std::vector<uint8_t> bytes(size_t{page_size} * pages);
  for (uint32_t n = 0; n < pages; ++n) std::memset(bytes.data() + size_t{n} * page_size, int(n), page_size);
  // The header fields lie in page 0, so they go in after the fill, which would otherwise overwrite
  // them. With `swapped`, both fields are stored in the other byte order, as a machine of opposite
  // endianness would have left them.
  StoreHost<uint32_t>(bytes.data() + meta::kPageSize, swapped ? ReverseBytes<uint32_t>(page_size) : page_size);
  StoreHost<uint32_t>(bytes.data() + meta::kMagic, swapped ? ReverseBytes<uint32_t>(kTreeMagic) : kTreeMagic);
  return bytes;
}

// Builds the 12 bytes that open a journal: the mark at 0, the state at 4 and the record count at
// 8, all little-endian whatever the host. In these tests state 0 is clean, 1 is being written and
// 2 is committed.
std::vector<uint8_t> JournalHeader(uint32_t state, uint32_t count, uint32_t mark = kJournalMark) {
  std::vector<uint8_t> out(12);
  StoreLittle<uint32_t>(out.data(), mark);
  StoreLittle<uint32_t>(out.data() + 4, state);
  StoreLittle<uint32_t>(out.data() + 8, count);
  return out;
}

// Appends one record: a 16-byte head (sequence at 0, offset at 4, length at 12) followed by
// `data_bytes` bytes of `fill`. `length` is what the head claims and `data_bytes` what is really
// there, so a case can make the two disagree, for example 512 claimed with 300 present.
void AppendRecord(std::vector<uint8_t>* journal, uint32_t sequence, uint64_t offset, uint32_t length,
                  uint8_t fill, size_t data_bytes) {
  size_t at = journal->size();
  // The resize fills head and data alike, and the stores below then overwrite the head. They take
  // data() afresh because the resize may have moved the buffer.
  journal->resize(at + 16 + data_bytes, fill);
  StoreLittle<uint32_t>(journal->data() + at, sequence);
  StoreLittle<uint64_t>(journal->data() + at + 4, offset);
  StoreLittle<uint32_t>(journal->data() + at + 12, length);
}

// Zero gives the default of 4096, sizes outside 512 to 65536 move to the nearer bound, and the
// rest are rounded down to a multiple of 512, so 1000 becomes 512. A power of two is not required:
// 1536 is 3 * 512 and stays.
TEST(Pager, NewFilePageSizeIsClampedToUsableSizes) {
  struct Case {
    uint32_t asked, got;
  } cases[] = {{0, 4096},    {100, 512},  {100000, 65536}, {4096, 4096},
               {1536, 1536}, {1000, 512}, {65536, 65536}};
  for (const Case& c : cases) {
    TempDir dir;
    Pager pager;
    pager.SetPageSize(c.asked);
    ErrorState state;
    ASSERT_TRUE(pager.Open(dir / "x.db", Pager::kModeCreate, &state)) << state.text();
    EXPECT_EQ(pager.page_size(), c.got) << c.asked;
    EXPECT_EQ(pager.page_count(), 0u);
  }
}

// The bad sizes are zero, sizes that are not multiples of 512, and 0x200000, which is far too
// large. In the swapped cases the pager has to reverse the field before judging it, and the
// message must show the reversed value, 1000 or 511, not the raw one.
TEST(Pager, StrangePageSizesInTheHeaderAreCorruption) {
  struct Case {
    uint32_t size;
    bool swapped;
  } cases[] = {{1000, false}, {0, false}, {0x200000, false}, {1000, true}, {511, true}};
  for (const Case& c : cases) {
    TempDir dir;
    // Starts from a sound header and spoils the size alone, so the magic still matches and the
    // size is the one reason left to refuse the file.
    std::vector<uint8_t> bytes = RawDatabase(4096, 2, c.swapped);
    StoreHost<uint32_t>(bytes.data() + meta::kPageSize, c.swapped ? ReverseBytes<uint32_t>(c.size) : c.size);
    WriteWhole(dir / "x.db", bytes);
    Pager pager;
    ErrorState state;
    EXPECT_FALSE(pager.Open(dir / "x.db", Pager::kModeCreate, &state));
    EXPECT_EQ(state.code, kErrorDbCorrupted);
    EXPECT_EQ(state.text(), "Corrupted header, strange page size " + std::to_string(int(c.size)) + ".");
    EXPECT_FALSE(pager.is_open()) << "a failed open closes both files";
  }
}

// The stored size 1024 (0x400) would read as 0x40000, or 262144, without the reversal. The file is
// 3072 bytes long, so a count of three pages shows that the size was decoded before it was used.
TEST(Pager, ByteSwappedFileIsRecognisedByItsMagic) {
  TempDir dir;
  WriteWhole(dir / "x.db", RawDatabase(1024, 3, true));
  Pager pager;
  ErrorState state;
  ASSERT_TRUE(pager.Open(dir / "x.db", Pager::kModeReadWrite | Pager::kModeCreate, &state)) << state.text();
  EXPECT_TRUE(pager.byte_swapped());
  EXPECT_EQ(pager.page_size(), 1024u);
  EXPECT_EQ(pager.page_count(), 3u);
}

// None of these opens passes kReplayJournal. A journal still being written does not stop the open,
// because database pages are written only after the committed mark is flushed, so the database
// still holds its old state. A committed journal stops it even with a count of zero: the pages may
// be half written, and the caller has to ask for the replay.
TEST(Pager, JournalStatesDecideWhetherAPlainOpenGoesOn) {
  struct Case {
    const char* name;
    std::vector<uint8_t> journal;
    ErrorCode code;
  } cases[] = {
      {"empty", {}, 0},
      {"clean", JournalHeader(0, 0), 0},
      {"being written",
       [] {
         // The header promises two records and one follows, as after a crash in the middle of
         // writing them.
         auto j = JournalHeader(1, 2);
         AppendRecord(&j, 0, 4096, 4096, 0xEE, 4096);
         return j;
       }(),
       0},
      {"committed", JournalHeader(2, 0), kErrorJournalCommitted},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteWhole(dir / "x.db", RawDatabase(4096, 3));
    WriteWhole(dir / "x.db.jrn", c.journal);
    Pager pager;
    ErrorState state;
    EXPECT_EQ(pager.Open(dir / "x.db", Pager::kModeCreate, &state), c.code == 0) << c.name;
    EXPECT_EQ(state.code, c.code) << c.name;
    if (c.code == kErrorJournalCommitted) {
      EXPECT_EQ(state.text(), "Db journal is not commited.");
    }
  }
}

TEST(Pager, ReplayWritesTheCommittedPagesAndCleansTheJournal) {
  TempDir dir;
  WriteWhole(dir / "x.db", RawDatabase(512, 3));
  auto journal = JournalHeader(2, 2);
  AppendRecord(&journal, 0, 512 * 2, 512, 0xAA, 512);
  // The database ends at 1536 bytes, so a page at 2048 extends it to 2560, which is five pages.
  // Page 3 is a gap that no record fills.
  AppendRecord(&journal, 1, 512 * 4, 512, 0xBB, 512);  // grows the file
  // The count in the header, not the length of the journal file, must decide where the replay
  // stops; otherwise these bytes would be taken for a third record.
  journal.resize(journal.size() + 700, 0x55);          // stale bytes after the records
  WriteWhole(dir / "x.db.jrn", journal);

  Pager pager;
  ErrorState state;
  ASSERT_FALSE(pager.Open(dir / "x.db", Pager::kModeCreate, &state));
  EXPECT_EQ(state.code, kErrorJournalCommitted);
  // The refused open left its code in `state`, so it is cleared before the next attempt.
  state.clear();
  ASSERT_TRUE(pager.Open(dir / "x.db", Pager::kModeCreate | Pager::kReplayJournal, &state)) << state.text();
  EXPECT_EQ(pager.page_count(), 5u);
  pager.Close();

  auto db = ReadWhole(dir / "x.db");
  ASSERT_EQ(db.size(), 512u * 5);
  EXPECT_EQ(db[512 * 1], 1) << "untouched page";
  EXPECT_EQ(db[512 * 2], 0xAA);
  EXPECT_EQ(db[512 * 2 + 511], 0xAA);
  EXPECT_EQ(db[512 * 4], 0xBB);
  // Compares the header alone. A clean state is enough to retire the journal, so what lies after
  // the first 12 bytes does not matter here.
  auto after = ReadWhole(dir / "x.db.jrn");
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 12), JournalHeader(0, 0));
  // The next plain open goes on.
  ASSERT_TRUE(pager.Open(dir / "x.db", Pager::kModeCreate, &state)) << state.text();
}

// Some cases begin with a good record and go wrong in the second, so the pager must check the
// whole journal before it writes the first page. Applying records while checking them would change
// the database and fail the final comparison.
TEST(Pager, ReplayRefusesDamagedJournalsWithoutTouchingTheDatabase) {
  struct Case {
    const char* name;
    std::vector<uint8_t> journal;
  };
  // Starts a journal marked committed with the given count and lets `add` append the records, so
  // each case built this way differs from a good journal in its records or its count.
  auto with = [](uint32_t count, auto add) {
    auto j = JournalHeader(2, count);
    add(&j);
    return j;
  };
  // The database has three pages of 512 bytes. An offset of 512 << 32 means page 2^32, which does
  // not fit the 32-bit page number. Page 1000000 does fit, but lies far beyond the end, unlike the
  // small growth to page 4 that the previous test accepts.
  Case cases[] = {
      {"not committed",
       [] {
         // A plain open accepts this state, but a replay was asked for here and there is nothing
         // committed to replay, so it is refused.
         auto j = JournalHeader(1, 1);
         AppendRecord(&j, 0, 512, 512, 1, 512);
         return j;
       }()},
      {"wrong mark",
       [] {
         auto j = JournalHeader(2, 1, 7);
         AppendRecord(&j, 0, 512, 512, 1, 512);
         return j;
       }()},
      {"header cut short", {2, 0, 0, 0, 2, 0}},
      {"last record cut short", with(2,
                                     [](auto* j) {
                                       AppendRecord(j, 0, 512, 512, 1, 512);
                                       AppendRecord(j, 1, 1024, 512, 1, 300);
                                     })},
      {"length 0xFFFFFFFF", with(1, [](auto* j) { AppendRecord(j, 0, 512, 0xFFFFFFFF, 1, 512); })},
      {"length not the page size", with(1, [](auto* j) { AppendRecord(j, 0, 0, 1024, 1, 1024); })},
      {"length not a multiple of 512", with(1, [](auto* j) { AppendRecord(j, 0, 0, 700, 1, 700); })},
      {"offset not aligned", with(1, [](auto* j) { AppendRecord(j, 0, 700, 512, 1, 512); })},
      {"offset beyond any page number",
       with(1, [](auto* j) { AppendRecord(j, 0, 512ull << 32, 512, 1, 512); })},
      {"offset far beyond the end of the file",
       with(1, [](auto* j) { AppendRecord(j, 0, 512ull * 1000000, 512, 1, 512); })},
      {"count beyond the file", with(1000, [](auto* j) { AppendRecord(j, 0, 512, 512, 1, 512); })},
      {"sequence out of order", with(2,
                                     [](auto* j) {
                                       AppendRecord(j, 0, 512, 512, 1, 512);
                                       AppendRecord(j, 5, 1024, 512, 1, 512);
                                     })},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto original = RawDatabase(512, 3);
    WriteWhole(dir / "x.db", original);
    WriteWhole(dir / "x.db.jrn", c.journal);
    Pager pager;
    ErrorState state;
    EXPECT_FALSE(pager.Open(dir / "x.db", Pager::kModeCreate | Pager::kReplayJournal, &state)) << c.name;
    EXPECT_EQ(state.code, kErrorDbCorrupted) << c.name << ": " << state.text();
    // rfind with position 0 is a prefix test; the text after the prefix may differ from case to
    // case.
    EXPECT_EQ(state.text().rfind("Db journal is corrupted.", 0), 0u) << state.text();
    EXPECT_EQ(ReadWhole(dir / "x.db"), original) << c.name;
  }
}

// Writes `pages` new pages filled with their number inside one transaction.
bool CommitNewPages(Pager& pager, int pages, ErrorState* state) {
  // Any failure returns at once and makes no rollback, so the caller decides what to do with the
  // pager. In a file that already has pages, the new ones are numbered from its current end.
  if (!pager.BeginTxn(state)) return false;
  for (int i = 0; i < pages; ++i) {
    uint32_t number = 0;
    uint8_t* page = pager.CreatePage(&number, state);
    if (page == nullptr) return false;
    std::memset(page, int(number), pager.page_size());
    // Page 0 exists only when the file was empty. It needs a real header over the fill, or a later
    // open could not find the page size and magic.
    if (number == 0) {
      StoreHost<uint32_t>(page + meta::kPageSize, pager.page_size());
      StoreHost<uint32_t>(page + meta::kMagic, kTreeMagic);
    }
    pager.ReleasePage(page, Pager::kReleaseDirty);
  }
  return pager.CommitTxn(state);
}

TEST(Pager, ALargeTransactionGrowsTheCacheAndWritesNothingBeforeTheMark) {
  TempDir dir;
  FaultInjectingFileSystem fs;
  fs.SkipRealSyncs(true);
  Pager pager(fs);
  pager.SetPageSize(512);
  pager.SetCacheLimit(5);
  ErrorState state;
  ASSERT_TRUE(pager.Open(dir / "x.db", Pager::kModeCreate, &state)) << state.text();
  // Drops the events of the open, so the order checked below covers the transaction alone.
  fs.ClearEvents();
  ASSERT_TRUE(pager.BeginTxn(&state));
  for (int i = 0; i < 12; ++i) {
    uint32_t number = 0;
    uint8_t* page = pager.CreatePage(&number, &state);
    ASSERT_NE(page, nullptr);
    // Twelve dirty pages against a limit of five: the cache would have to evict some before the
    // commit if it kept to its limit.
    std::memset(page, int(number), 512);
    pager.ReleasePage(page, Pager::kReleaseDirty);
  }
  EXPECT_EQ(pager.buffer_count(), 12u) << "the cache grows rather than write a page early";
  ASSERT_TRUE(pager.CommitTxn(&state)) << state.text();
  EXPECT_LE(pager.buffer_count(), 5u) << "and shrinks back once committed";

  // Order on disk: records, flush, mark, flush, pages, flush, clean, flush.
  using Kind = FaultInjectingFileSystem::Event::Kind;
  const std::string db = dir / "x.db", jrn = dir / "x.db.jrn";
  std::vector<std::string> order;
  for (const auto& e : fs.Events()) {
    if (e.kind == Kind::kSync) {
      order.push_back("sync " + std::string(e.path == db ? "db" : "jrn"));
    } else if (e.kind == Kind::kWrite && e.path == jrn && e.offset == 0) {
      // The state sits at byte 4 of the journal header, so each header write is listed with the
      // state it sets.
      order.push_back("header " + std::to_string(LoadLittle<uint32_t>(e.data.data() + 4)));
    } else if (e.kind == Kind::kWrite) {
      std::string what = e.path == db ? "page" : "record";
      // A run of writes of the same kind counts once, so the expected order does not depend on the
      // number of pages or on how many writes a record takes.
      if (order.empty() || order.back() != what) order.push_back(what);
    }
  }
  // Each flush guards the step after it. Records must be durable before the mark says they can be
  // replayed, the mark before the first page is overwritten, and the pages before the journal is
  // marked clean. Without one of them, a power loss could leave a half-written database with no
  // usable journal.
  EXPECT_EQ(order, (std::vector<std::string>{"header 1", "record", "sync jrn", "header 2", "sync jrn", "page",
                                             "sync db", "header 0", "sync jrn"}));
}

TEST(Pager, AFailedCommitBreaksThePagerUntilItIsReopened) {
  TempDir dir;
  FaultInjectingFileSystem fs;
  fs.SkipRealSyncs(true);
  Pager pager(fs);
  pager.SetPageSize(512);
  ErrorState state;
  ASSERT_TRUE(pager.Open(dir / "x.db", Pager::kModeCreate, &state));
  ASSERT_TRUE(CommitNewPages(pager, 3, &state)) << state.text();
  const auto before = ReadWhole(dir / "x.db");

  // The fault has to strike before the journal is marked committed. The checks at the end rely on
  // that: the database is unchanged and a plain open succeeds without a replay.
  fs.FailWritesAfter(600, ENOSPC);
  EXPECT_FALSE(CommitNewPages(pager, 3, &state));
  EXPECT_TRUE(pager.broken());
  state.clear();
  // Page 1 was committed earlier and is intact, yet even reading it is refused: after a failed
  // commit the cache may hold changes that the file does not.
  EXPECT_EQ(pager.RetrievePage(1, &state), nullptr);
  EXPECT_EQ(state.code, kErrorDbCorrupted);
  EXPECT_EQ(state.text().rfind("Db is corrupted.", 0), 0u) << state.text();
  state.clear();
  EXPECT_FALSE(pager.BeginTxn(&state));
  EXPECT_EQ(state.code, kErrorDbCorrupted);

  fs.ClearFaults();
  pager.Close();
  state.clear();
  ASSERT_TRUE(pager.Open(dir / "x.db", Pager::kModeCreate, &state)) << state.text();
  // Three pages, not six: the page count comes from the file again, and the pages of the failed
  // transaction are gone.
  EXPECT_EQ(pager.page_count(), 3u);
  EXPECT_EQ(ReadWhole(dir / "x.db"), before) << "the failed transaction never reached the database";
}

TEST(Pager, DropReleaseLosesChangesAndBeyondTheEndFails) {
  TempDir dir;
  Pager pager(testing::FastFileSystem());
  pager.SetPageSize(512);
  ErrorState state;
  ASSERT_TRUE(pager.Open(dir / "x.db", Pager::kModeCreate, &state));
  ASSERT_TRUE(CommitNewPages(pager, 2, &state));
  uint8_t* page = pager.RetrievePage(1, &state);
  ASSERT_NE(page, nullptr);
  page[100] = 0x77;
  // Dropping the buffer makes the next retrieval load the page anew, where byte 100 still has the
  // fill value 1 of page 1.
  pager.ReleasePage(page, Pager::kReleaseDrop);
  page = pager.RetrievePage(1, &state);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page[100], 1) << "the change was dropped";
  pager.ReleasePage(page, 0);

  // Pages 0 and 1 exist, so 2 is the first number past the end. The code differs from the one for
  // corruption: the request is wrong, not the file.
  EXPECT_EQ(pager.RetrievePage(2, &state), nullptr);
  EXPECT_EQ(state.code, kErrorUnspecified);
}

TEST(Pager, OneWriterAtATimeAndReadOnlyOpensCreateNothing) {
  TempDir dir;
  Pager reader;
  ErrorState state;
  EXPECT_FALSE(reader.Open(dir / "x.db", Pager::kModeReadOnly, &state));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.db"));

  Pager writer;
  state.clear();
  ASSERT_TRUE(writer.Open(dir / "x.db", Pager::kModeCreate, &state)) << state.text();
  // Both pagers live in one process, so the exclusion must hold between Pager objects and not just
  // between processes. The last open reuses `second`, which shows that a refused open leaves the
  // object usable.
  Pager second;
  EXPECT_FALSE(second.Open(dir / "x.db", Pager::kModeCreate, &state));
  EXPECT_NE(state.text().find("in use"), std::string::npos) << state.text();
  writer.Close();
  state.clear();
  EXPECT_TRUE(second.Open(dir / "x.db", Pager::kModeCreate, &state)) << state.text();
}

TEST(Pager, RefusesASymbolicLinkInPlaceOfTheDatabase) {
  TempDir dir;
  // The link leads to a well-formed database, so its contents give no reason to refuse it.
  WriteWhole(dir / "elsewhere", RawDatabase(512, 2));
  std::filesystem::create_symlink(dir / "elsewhere", dir / "x.db");
  for (unsigned mode : {Pager::kModeReadOnly, Pager::kModeCreate}) {
    Pager pager;
    ErrorState state;
    EXPECT_FALSE(pager.Open(dir / "x.db", mode, &state)) << mode;
  }
}

}  // namespace
}  // namespace qx::service

namespace qx::service {
namespace {

// Bytes the file system holds for `path`, and its size.
std::pair<uint64_t, uint64_t> AllocatedAndSize(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // st_blocks counts units of 512 bytes whatever the block size of the file system. Space reserved
  // past the end shows up in the first number and not in the second.
  return {static_cast<uint64_t>(st.st_blocks) * 512, static_cast<uint64_t>(st.st_size)};
}

// With a grow step, both files keep at least half a step reserved past what
// they use, from the open on, while their sizes (and so the page count) stay
// what was written; without one, nothing is reserved.
TEST(Pager, GrowStepKeepsSpaceReservedAheadWithoutChangingTheSize) {
  constexpr uint64_t kStep = 256 << 10;
  TempDir dir;
  const std::string db = dir / "x.db", jrn = dir / "x.db.jrn";
  Pager pager;
  pager.SetPageSize(4096);
  // Set before the open, since the open itself already has to reserve the first step.
  pager.SetGrowStep(kStep);
  ErrorState state;
  ASSERT_TRUE(pager.Open(db, Pager::kModeCreate, &state)) << state.text();
  auto [reserved, size] = AllocatedAndSize(db);
  if (reserved == 0) GTEST_SKIP() << "the temporary folder's file system reserves no space (fallocate)";
  EXPECT_EQ(size, 0u);
  EXPECT_GE(reserved, kStep);
  // Each round adds 8 * 4096 = 32768 bytes, so 40 rounds write 1310720 bytes, five times the step.
  // The reservation therefore has to be renewed several times along the way.
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(CommitNewPages(pager, 8, &state)) << state.text();
    for (const std::string& file : {db, jrn}) {
      std::tie(reserved, size) = AllocatedAndSize(file);
      // Half a step is 131072 bytes. After the first round the database is 32768 bytes long, so at
      // least 163840 must be allocated.
      EXPECT_GE(reserved, size + kStep / 2) << file << " after round " << round;
    }
    EXPECT_EQ(AllocatedAndSize(db).second, uint64_t{pager.page_count()} * 4096);
  }
  pager.Close();
  // Reopened, the file's pages are what was written: the reservation is no
  // page.
  ASSERT_TRUE(pager.Open(db, Pager::kModeCreate, &state)) << state.text();
  // 40 rounds of 8 pages. Had the reservation changed the file size, the reopened file would count
  // more.
  EXPECT_EQ(pager.page_count(), 320u);

  TempDir plain;
  Pager unreserved;
  unreserved.SetPageSize(4096);
  ASSERT_TRUE(unreserved.Open(plain / "y.db", Pager::kModeCreate, &state)) << state.text();
  ASSERT_TRUE(CommitNewPages(unreserved, 8, &state)) << state.text();
  // The counterpart without a grow step: 32768 bytes written must take less than 163840 on disk.
  // The margin leaves room for the file system's own rounding while still exposing a reservation
  // of half a step.
  EXPECT_LT(AllocatedAndSize(plain / "y.db").first, 8 * 4096 + kStep / 2);
}

}  // namespace
}  // namespace qx::service
