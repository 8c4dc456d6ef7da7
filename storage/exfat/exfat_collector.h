// The exFAT catalog collector: the second half of the deep scan's exFAT
// rebuild. It keeps every entry set with data as a node, remembers every
// folder with its first cluster and the positions at which entry sets begin a
// sector. After the scan, matchExfatHeap settles the heap position by a vote
// (a folder with first cluster c whose contents begin at P implies the heap
// at P - (c - 2) x cluster size), places every entry in the folder whose
// clusters hold it (or in "\Orphan\Lost<cluster>" when none does) and gives
// every node its path.
//
// Nodes and paths live in chunk arenas owned by the collector and freed with
// it; nodes are walked in the order they were made. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error/cause.h"
#include "common/error/log_sink.h"
#include "common/memory/allocator.h"
#include "common/memory/arenas.h"
#include "common/memory/avl_tree.h"
#include "common/memory/binary_heap.h"
#include "storage/exfat/exfat_guesser.h"
#include "storage/exfat/exfat_layout.h"

namespace qx {

enum ExfatNodeKind : uint32_t {
  kExfatCollected = 0,
  kExfatRoot = 1,
  kExfatMadeFolder = 2,  // "Orphan" or a lost folder
};

struct ExfatNode {
  uint64_t position = 0;           // of its entry set; 0 for a made folder
  const char16_t* name = nullptr;  // the characters stored right after the node
  uint32_t nameBytes = 0;
  uint64_t dataLength = 0;  // a made folder: its extent in bytes
  uint64_t time = 0;        // Unix seconds
  uint32_t folder = 0;      // the directory attribute
  uint32_t firstCluster = 0;
  // The tree's key: the first cluster moved into the signed range with its
  // order kept (the tree compares signed 32-bit keys; clusters go up to 2^32).
  int32_t clusterKey = 0;
  AvlNode treeLinks;
  ExfatNode* parent = nullptr;
  uint32_t kind = kExfatCollected;
  const char16_t* path = nullptr;  // terminated; none for the root
  uint32_t pathBytes = 0;          // without the terminator
  // Toward the top of the node's tree while parents are given (with path
  // halving), so that the check for a node becoming its own ancestor does not
  // walk whole chains.
  ExfatNode* treeTop = nullptr;
};

// One folder of the vote: it walks the sorted positions.
struct ExfatFolderElement {
  uint32_t firstCluster = 0;
  uint32_t reserved = 0;
  // The folder's own entry set, then (from the vote on) the start of the
  // cluster that ends with that entry's sector, which the folder cannot start
  // in; signed, as it may lie before the address space.
  int64_t position = 0;
  uint32_t index = 0;  // into the positions
  HeapNode heapLinks;
};

struct ExfatCollector {
  ExfatCollector();
  ~ExfatCollector();
  ExfatCollector(const ExfatCollector&) = delete;
  ExfatCollector& operator=(const ExfatCollector&) = delete;

  Allocator* allocator = globalAllocator();
  LogSink* log = consoleSink__log();
  const char16_t* lostName = u"Lost";
  uint32_t lostNameBytes = 8;
  const char16_t* orphanName = u"Orphan";
  uint32_t orphanNameBytes = 12;
  ChunkArena nodes;
  AvlTree clusterTree;
  ExfatNode* orphanFolder = nullptr;
  ExfatNode* rootFolder = nullptr;
  ItemArray positions;  // u64, strictly increasing
  ItemArray folders;    // ExfatFolderElement
  ChunkArena paths;
  uint32_t filesRestored = 0;
  uint32_t foldersRestored = 0;
};

// Records one entry set; always 1 (a failed allocation is logged).
int collectExfatEntry(ExfatCollector* collector, const ExfatEntrySet& set);

// Settles the layout's heap position, builds the tree and the paths. The
// collector, or null when memory runs out (the cause in `causeSlot`).
ExfatCollector* matchExfatHeap(ExfatCollector* collector, ExfatLayout* layout, Cause** causeSlot);

// The state of one vote (on the caller's stack).
struct ExfatVote {
  LogSink* log = nullptr;
  uint32_t positionCount = 0;
  const uint64_t* positions = nullptr;
  BinaryHeap heap;
  uint32_t clusterSize = 0;
};

struct ExfatVoteResult {
  bool found = false;
  uint64_t heapPosition = 0;
  uint32_t hits = 0;
};

// The index of the first position at or after `position`.
uint32_t FirstExfatPositionAtOrAfter(const ExfatVote& vote, uint64_t position);
// Appends a folder element (at its start index) to the vote's heap.
void AddExfatVoteCandidate(ExfatVote* vote, ExfatFolderElement* element);
// The vote over the folder elements in `vote->heap`: the heap position implied by the most (folder, position)
// pairs; groups with a hit in a folder's own entry cluster, or implying a
// position before the address space, are logged and never chosen; on a tie
// the smallest position wins.
ExfatVoteResult voteExfatHeapPosition(ExfatVote* vote);
// The heap's order: the implied heap key of a before b (-1, 0 or 1).
int compareExfatHeapCandidates(ExfatVote* vote, const ExfatFolderElement* a, const ExfatFolderElement* b);

ExfatNode* findExfatFolderOfCluster(ExfatCollector* collector, const ExfatLayout* layout, uint64_t cluster);
ExfatNode* getExfatOrphanFolder(ExfatCollector* collector, Cause** causeSlot);
ExfatNode* getExfatLostFolder(ExfatCollector* collector, const ExfatLayout* layout, uint64_t cluster,
                              Cause** causeSlot);
// The longest path a node gets (longer ones start again below "\Orphan").
inline constexpr size_t kMaxExfatPathChars = 1024;

// Builds the paths of the node and of its ancestors that have none; false
// when memory runs out.
bool buildExfatPath(ExfatCollector* collector, ExfatNode* node, Cause** causeSlot);

// A walk over the nodes in the order they were made.
struct ExfatNodeWalk {
  const ChunkArena::ChunkHeader* chunk = nullptr;
  const uint8_t* next = nullptr;
};
ExfatNodeWalk StartExfatNodeWalk(const ExfatCollector* collector);
ExfatNode* nextExfatNode(ExfatNodeWalk* walk);
// The next node whose folder flag is 0, or null.
ExfatNode* nextExfatFileNode(ExfatNodeWalk* walk);

}  // namespace qx
