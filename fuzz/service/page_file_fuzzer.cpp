// Opens a mutated page file and journal the way the store does (plain open,
// replay on a committed journal), then reads, walks (by key and in page
// order, decoding live and dead records), checks and changes the tree. Every failure must be an error, never
// a crash, a hang or a huge allocation.
//
// Input: u16 journal length (little-endian), the journal, then the database.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "service/store/btree.h"
#include "service/store/pager.h"
#include "service/store/records.h"

using namespace qx;
using namespace qx::service;

namespace {

const std::string& WorkDir() {
  static const std::string dir = [] {
    std::string pattern =
        (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/qx-fuzz-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
  unlink(path.c_str());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (4u << 20)) return 0;
  const size_t journal_size = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
  const std::string db = WorkDir() + "/live.db";
  Write(db + ".jrn", data + 2, journal_size);
  Write(db, data + 2 + journal_size, size - 2 - journal_size);

  ErrorState state;
  auto pager = std::make_unique<Pager>();
  if (!pager->Open(db, Pager::kModeCreate, &state)) {
    if (state.code != 1000) return 0;
    state.clear();
    if (!pager->Open(db, Pager::kModeCreate | Pager::kReplayJournal, &state)) return 0;
  }
  const bool swapped = pager->byte_swapped();
  TreeOpenInfo info;
  info.tag = kLiveDbTag;
  info.compare = swapped ? CompareLiveKeysSwapped : CompareLiveKeys;
  auto tree = BTree::Open(std::move(pager), info, &state);
  if (tree == nullptr) return 0;

  std::vector<uint8_t> key, value;
  int steps = 0;
  for (int r = tree->Scan(BTree::ScanHow::kFirst, &key, &value, &state); r == BTree::kOk && steps < 10000;
       r = tree->Scan(BTree::ScanHow::kNext, &key, &value, &state), ++steps) {
    LiveKey live_key;
    LiveRecord record;
    DecodeLiveKey(key, swapped, &live_key, &state);
    DecodeLiveRecord(value, swapped, &record, &state);
  }
  // The store's page-order walk (statistics, enumeration, compaction), with
  // the items read as both kinds of record.
  std::vector<BTree::LeafItem> items;
  for (uint32_t page = 1; page < tree->pager().page_count() && page < 4096; ++page) {
    if (!tree->ReadLeafPage(page, &items, &state)) break;
    for (const auto& item : items) {
      LiveRecord live_record;
      DeadRecord dead_record;
      DecodeLiveRecord(item.value, swapped, &live_record, &state);
      if (DecodeDeadRecord(item.key, item.value, swapped, &dead_record, &state)) {
        std::vector<uint8_t> flat;
        AppendFlatDeadRecord(dead_record, &flat);
        size_t position = 0;
        ReadFlatDeadRecord(flat, &position, &dead_record, &state);
      }
    }
  }
  tree->CheckIntegrity(&state);
  std::vector<uint8_t> probe;
  EncodeLiveKey({"/Docs", "report.txt"}, swapped, &probe, &state);
  tree->Get(probe, &value, &state);
  tree->Put(probe, std::vector<uint8_t>(300, 1), 0, &state);
  tree->Put(std::vector<uint8_t>(700, 'k'), std::vector<uint8_t>(20, 2), 0, &state);
  tree->Delete(probe, &state);
  tree->Scan(BTree::ScanHow::kLast, &key, &value, &state);
  tree->Scan(BTree::ScanHow::kPrevious, &key, &value, &state);
  tree->Close(&state);
  return 0;
}
