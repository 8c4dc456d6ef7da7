/*
 * Finds out from an image which clusters a file or the whole volume holds, or which file holds
 * given clusters, and compares and hashes such lists of runs. TskView::Open passes its image and
 * file-system handles to a TskViewImpl, whose queries each ask the library afresh and keep nothing
 * between calls. The Sleuth Kit takes plain function pointers, so the walks use lambdas without
 * captures and reach their results through the context pointer.
 */
#include "tests/protection/volume_truth.h"

#include <algorithm>
#include <fstream>

#include "storage/disks/tsk_handles.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

class TskViewImpl final : public TskView {
 public:
  TskViewImpl(TskImagePtr image, TskFileSystemPtr fs) : image_(std::move(image)), fs_(std::move(fs)) {}

  std::vector<BlockRun> Runs(const std::string& path, uint64_t size) override {
    std::vector<BlockRun> runs;
    TskFilePtr file(tsk_fs_file_open(fs_.get(), nullptr, path.c_str()));
    if (!file) return runs;
    const TSK_FS_ATTR* data = tsk_fs_file_attr_get(file.get());  // the default stream
    if (data == nullptr || !(data->flags & TSK_FS_ATTR_NONRES)) return runs;
    // Rounded up to whole clusters: 4097 bytes in clusters of 4096 want 2. A size of 0 wants none,
    // and the loop never starts.
    uint64_t wanted = (size + fs_->block_size - 1) / fs_->block_size;
    for (const TSK_FS_ATTR_RUN* run = data->nrd.run; run != nullptr && wanted > 0; run = run->next) {
      // A filler covers no known clusters and leaves `wanted` alone, while a hole uses it up
      // because its bytes count towards `size`. With 5 wanted, a run of 2, a hole of 2 and a run
      // of 3 give the first 2 clusters and 1 of the last run.
      if (run->flags & TSK_FS_ATTR_RUN_FLAG_FILLER) continue;
      const uint64_t length = std::min<uint64_t>(run->len, wanted);
      wanted -= length;
      if (!(run->flags & TSK_FS_ATTR_RUN_FLAG_SPARSE)) AppendRun(&runs, run->addr, length);
    }
    return runs;
  }

  std::vector<BlockRun> AllocatedRuns() override {
    std::vector<BlockRun> runs;
    tsk_fs_block_walk(
        fs_.get(), fs_->first_block, fs_->last_block,
        static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(TSK_FS_BLOCK_WALK_FLAG_ALLOC | TSK_FS_BLOCK_WALK_FLAG_AONLY),
        [](const TSK_FS_BLOCK* block, void* context) {
          AppendRun(static_cast<std::vector<BlockRun>*>(context), block->addr, 1);
          return TSK_WALK_CONT;
        },
        &runs);
    return runs;
  }

  std::string OwnerOf(const std::vector<BlockRun>& runs) override {
    struct Search {
      const std::vector<BlockRun>& runs;
      std::string owner;
    } search{runs, {}};
    tsk_fs_dir_walk(
        fs_.get(), fs_->root_inum,
        static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE),
        [](TSK_FS_FILE* file, const char* folder, void* context) {
          auto* search = static_cast<Search*>(context);
          const int count = tsk_fs_file_attr_getsize(file);
          // All attributes are tried, not only the default stream, so clusters held by a named
          // stream or a folder's index are found too.
          for (int i = 0; i < count; ++i) {
            const TSK_FS_ATTR* attribute = tsk_fs_file_attr_get_idx(file, i);
            if (attribute == nullptr || !(attribute->flags & TSK_FS_ATTR_NONRES)) continue;
            std::vector<BlockRun> held;
            for (const TSK_FS_ATTR_RUN* run = attribute->nrd.run; run != nullptr; run = run->next)
              if (!(run->flags & (TSK_FS_ATTR_RUN_FLAG_FILLER | TSK_FS_ATTR_RUN_FLAG_SPARSE)))
                held.push_back({run->addr, run->len});
            if (Intersect(held, search->runs)) {
              // The walk gives `folder` without a leading slash but with a trailing one, so
              // "docs/" and "a.txt" make "/docs/a.txt".
              search->owner = std::string("/") + folder + (file->name ? file->name->name : "?");
              return TSK_WALK_STOP;
            }
          }
          return TSK_WALK_CONT;
        },
        &search);
    return search.owner;
  }

 private:
  // Declared before fs_ and so destroyed after it, since the file system reads through the image.
  TskImagePtr image_;
  TskFileSystemPtr fs_;
};

}  // namespace

std::vector<BlockRun> MergedRuns(const std::vector<BlockRun>& runs) {
  std::vector<BlockRun> merged;
  for (const BlockRun& run : runs) AppendRun(&merged, run.start, run.length);
  return merged;
}

// Merging first makes {10, 2}, {12, 3} equal to {10, 5}; what remains is compared in order.
bool SameBlocks(const std::vector<BlockRun>& a, const std::vector<BlockRun>& b) {
  const auto x = MergedRuns(a), y = MergedRuns(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i].start != y[i].start || x[i].length != y[i].length) return false;
  return true;
}

// Runs are half-open: {10, 5} ends before 15 and so does not meet {15, 1}.
bool Intersect(const std::vector<BlockRun>& a, const std::vector<BlockRun>& b) {
  for (const BlockRun& x : a)
    for (const BlockRun& y : b)
      if (x.start < y.start + y.length && y.start < x.start + x.length) return true;
  return false;
}

std::unique_ptr<TskView> TskView::Open(const std::string& image, std::string* error) {
  TskImagePtr img(tsk_img_open_utf8_sing(image.c_str(), TSK_IMG_TYPE_DETECT, 0));
  TskFileSystemPtr fs(img ? tsk_fs_open_img(img.get(), 0, TSK_FS_TYPE_DETECT) : nullptr);
  if (!fs) {
    *error = tsk_error_get() != nullptr ? tsk_error_get() : "cannot open " + image;
    tsk_error_reset();
    return nullptr;
  }
  return std::make_unique<TskViewImpl>(std::move(img), std::move(fs));
}

std::string Md5AtRuns(const std::string& image, const std::vector<BlockRun>& runs, uint32_t clusterSize,
                      uint64_t size) {
  std::ifstream in(image, std::ios::binary);
  std::string data;
  for (const BlockRun& run : runs) {
    if (data.size() >= size) break;
    std::string chunk(run.length * clusterSize, '\0');
    in.seekg(static_cast<std::streamoff>(run.start * clusterSize));
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    data += chunk;
  }
  // The last cluster can reach past the file's end: 5000 bytes in clusters of 4096 are read as
  // 8192 and cut here.
  data.resize(size);
  return Md5Hex(data);
}

}  // namespace qx::test
