#include "tools/qxscan/heap_for_many_files.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace qxscan {

namespace {

constexpr size_t kTopPad = size_t{64} << 20;
// Below the mmap threshold set here, so that it comes from the heap.
constexpr size_t kFirstBlock = size_t{30} << 20;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

void PrepareHeapForManyFiles() {
  // The library allocates and frees a folder's records by the thousand; with
  // glibc's default trimming the heap shrinks and grows again with every
  // folder, and those system calls cost more than the walk itself.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, static_cast<int>(kTopPad));

  // Blocks up to this size come from the heap too, so that the result's
  // large arrays share its huge pages.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);

  // Grow the heap now by one large block, ask for huge pages over it and
  // over the padding after it, and give it back: it stays in the heap (the
  // trim threshold is higher) for the files to come. Growth past it gets
  // ordinary pages, which is only slower.
  void* block = std::malloc(kFirstBlock);
  if (!block) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  void* end = sbrk(0);
  std::free(block);
  if (end == reinterpret_cast<void*>(-1)) return;
  const uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace qxscan
