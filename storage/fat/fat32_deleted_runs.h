// The clusters of the deleted files a FAT32 quick scan finds, while the FAT
// is readable: a deleted file's chain is gone, so its data is looked for
// from its first cluster on in the clusters the FAT marks free, passing over
// every cluster the FAT gives to anything (a live file or folder, a bad or
// end-of-chain mark), the way The Sleuth Kit's recovery mode reads them. A
// file written into the holes between live files so comes back whole.
//
// No two deleted files get the same cluster: the files take their runs
// newest first (by write time, then creation time), and a run ends at a
// cluster a newer file's run or a deleted folder's entries took. Free
// clusters hold the data of the last file written there: a newer file was
// written after the older one was deleted, so where their runs meet the
// clusters are the newer one's. (An older file that was still live when
// the newer one was written around it cannot be told apart from the FAT
// alone: its clusters then go to the newer file, as The Sleuth Kit's
// recovery gives them.)
//
// A run that ends before the size is reached leaves the rest of the file
// missing: the found file keeps its size and its copy says how much could
// not be located. A file whose first cluster is taken (allocated in the FAT,
// or in a newer deleted file's run) has nothing left: it is marked
// overwritten and its whole size is missing. The reuse rule of the
// deleted-files scanner comes first: a file whose first cluster another
// live file now starts at has that file as child and yields no found file.
//
// Not thread-safe; runs on the quick-scan thread after the live walk.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/fat/fat32_cluster_claims.h"
#include "storage/fat/fat32_collect.h"
#include "storage/fat/fat32_free_clusters.h"

namespace qx {

class Fat32DeletedFilesScanner;

enum class Fat32RunEnd : uint8_t {
  kWhole,       // as many clusters as the size needs
  kVolumeEnd,   // no free cluster left before the volume's end
  kMetOther,    // the next free cluster is another deleted file's or a deleted folder's
  kStartTaken,  // the first cluster is given to something else: nothing is left
};

// Appends to `runs` the run of a deleted file whose data started at
// `first` and needs `wanted` clusters (consecutive clusters as one run);
// every cluster it takes is added to `taken`. A cluster in `taken` or in
// `folders` (may be null) ends the run.
Fat32RunEnd TakeDeletedRun(Fat32FreeClusters& free, Fat32ClusterClaims& taken, const Fat32ClusterClaims* folders,
                           uint32_t first, uint64_t wanted, std::vector<Fat32ClusterRun>& runs);

// Walks the deleted-files scanner (started here) and appends a found file
// (group 2, marked deleted) for each deleted file it yields, its extents
// from its run. `folders`: the folder clusters the scan read (may be null).
void CollectDeletedFat32Files(const Fat32DiskArea& area, Fat32DeletedFilesScanner& deleted,
                              const Fat32ClusterClaims* folders, std::vector<std::unique_ptr<CAbstractFile>>& out);

}  // namespace qx
