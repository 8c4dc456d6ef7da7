// Helpers shared by the storage-engine tests: a temporary folder, opening a
// tree over a file system, reading files whole.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file/fault_injecting_file_system.h"
#include "service/store/btree.h"
#include "service/store/pager.h"
#include "tests/platform/temp_dir.h"

namespace qx::service::testing {

// The platform tests' temporary folder, named for the store's.
class TempDir : public platform::testing::TempDir {
 public:
  TempDir() : platform::testing::TempDir("qx-store") {}
};

inline std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Removed first: truncating a file that has unwritten data makes ext4
  // flush it (auto_da_alloc), which would make the crash tests crawl.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t FixedClock() { return 1700000000; }

inline TreeOpenInfo DeadDbInfo() {
  TreeOpenInfo info;
  info.tag = kDeadDbTag;
  info.prefix = DefaultPrefix;
  info.stamp = 0x12345678;
  info.volume_offset = 0x100000;
  info.clock = FixedClock;
  return info;
}

// Opens (or creates) a tree file; replays a committed journal like the store
// does when the plain open reports one.
inline std::unique_ptr<BTree> OpenTree(const std::string& path, uint32_t page_size, const TreeOpenInfo& info,
                                       ErrorState* state,
                                       platform::FileSystem& fs = platform::PosixFileSystem(),
                                       unsigned mode = Pager::kModeCreate) {
  auto pager = std::make_unique<Pager>(fs);
  pager->SetPageSize(page_size);
  if (!pager->Open(path, mode, state)) {
    if (state->code != 1000) return nullptr;
    state->clear();
    if (!pager->Open(path, mode | Pager::kReplayJournal, state)) return nullptr;
  }
  return BTree::Open(std::move(pager), info, state);
}

// A file system for tests that only need the files' contents: no real
// flushes (they cost milliseconds each) and no event record.
inline platform::FaultInjectingFileSystem& FastFileSystem() {
  static auto* fs = [] {
    auto* f = new platform::FaultInjectingFileSystem();
    f->SkipRealSyncs(true);
    f->SetRecording(false);
    return f;
  }();
  return *fs;
}

inline std::vector<uint8_t> B(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace qx::service::testing
