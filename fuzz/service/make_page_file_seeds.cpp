// Writes seed inputs for page_file_fuzzer into a folder: real "live.db"
// files of a few shapes (empty, one leaf, split, overflow items, byte-swapped),
// some with a committed journal in front.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "service/store/btree.h"
#include "service/store/pager.h"
#include "service/store/records.h"

using namespace qx;
using namespace qx::service;

namespace {

// A file that cannot be opened yields an empty vector, because the iterator over a failed stream
// already equals the end. MakeSeed relies on this when no journal stands beside the database.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Builds a real tree in a work file, then writes it out twice, as NAME and NAME-journal. Each seed
// is a two-byte journal length, the journal bytes and then the whole database.
bool MakeSeed(const std::string& out_dir, const std::string& name, uint32_t page_size, uint32_t byte_order,
              int files, int big_every) {
  const std::string db = out_dir + "/.work.db";
  // Leftovers of a run that returned early would otherwise be opened or paired with the new
  // database.
  std::remove(db.c_str());
  std::remove((db + ".jrn").c_str());
  ErrorState state;
  auto pager = std::make_unique<Pager>();
  pager->SetPageSize(page_size);
  if (!pager->Open(db, Pager::kModeCreate, &state)) return false;
  TreeOpenInfo info;
  info.tag = kLiveDbTag;
  info.byte_order = byte_order;
  // The one flag picks the comparator here and the encoding of keys and records below. These must
  // agree, or the tree would order keys by the wrong bytes.
  const bool swapped = byte_order == 4321;
  info.compare = swapped ? CompareLiveKeysSwapped : CompareLiveKeys;
  auto tree = BTree::Open(std::move(pager), info, &state);
  if (tree == nullptr) return false;
  for (int i = 0; i < files; ++i) {
    std::vector<uint8_t> key, value;
    // Testing big_every first keeps a zero from reaching the modulo. With 4, files 0, 4, 8 and so
    // on get 600 extra characters, more than a whole 512-byte page. Cycling through seven folders
    // also means keys do not arrive in sorted order.
    EncodeLiveKey(
        {"/folder" + std::to_string(i % 7),
         "file" + std::to_string(i) + (big_every && i % big_every == 0 ? std::string(600, 'x') : "")},
        swapped, &key, &state);
    EncodeLiveRecord({kLiveKindFile, uint64_t(i) * 1000, 1700000000u + i, {{uint64_t(i) * 8, 8}}}, swapped,
                     &value, &state);
    tree->Put(key, value, 0, &state);
  }
  tree->Close(&state);
  // Both files are read only after Close, so the seeds hold what the tree leaves on disk.
  const auto journal = ReadAll(db + ".jrn");
  const auto database = ReadAll(db);
  for (bool with_journal : {false, true}) {
    std::ofstream out(out_dir + "/" + name + (with_journal ? "-journal" : ""), std::ios::binary);
    std::vector<uint8_t> j = with_journal ? journal : std::vector<uint8_t>();
    // The size test keeps an absent or short journal from being indexed. An empty one makes the
    // journal seed equal to the plain one.
    if (with_journal && j.size() >= 12) j[4] = 2;  // claim committed
    // The cut must come before the length is taken: 70000 bytes become 65535, where two bytes
    // alone would wrap to 4464.
    if (j.size() > 0xFFFF) j.resize(0xFFFF);
    // Low byte first: a journal of 564 bytes (0x0234) is written as 0x34, 0x02.
    const uint8_t length[2] = {uint8_t(j.size()), uint8_t(j.size() >> 8)};
    out.write(reinterpret_cast<const char*>(length), 2);
    out.write(reinterpret_cast<const char*>(j.data()), static_cast<std::streamsize>(j.size()));
    out.write(reinterpret_cast<const char*>(database.data()), static_cast<std::streamsize>(database.size()));
    if (!out) return false;
  }
  std::remove(db.c_str());
  std::remove((db + ".jrn").c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_page_file_seeds <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The folder is made here: a folder that does not exist would leave every
  // seed unwritten without a word, and the fuzzer starting from nothing.
  std::error_code made;
  // A folder that already exists is no error, so the tool can be run again over its own output.
  std::filesystem::create_directories(dir, made);
  if (made) {
    std::fprintf(stderr, "make_page_file_seeds: cannot make %s: %s\n", dir.c_str(), made.message().c_str());
    return 1;
  }
  // The numbers are page size, byte order, file count and big_every. The chain stops at the first
  // failure and leaves the seeds already written.
  const bool made_all = MakeSeed(dir, "empty", 512, 0, 0, 0) && MakeSeed(dir, "one-leaf", 512, 0, 3, 0) &&
                        MakeSeed(dir, "split", 512, 0, 40, 0) && MakeSeed(dir, "overflow", 512, 0, 30, 4) &&
                        MakeSeed(dir, "swapped", 512, 4321, 30, 5) && MakeSeed(dir, "page4096", 4096, 0, 120, 9);
  if (!made_all) {
    std::fprintf(stderr, "make_page_file_seeds: a seed could not be written in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
