#include "storage/exfat/exfat_collector.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "storage/text/path_helpers.h"

namespace qx {

namespace {

constexpr uint32_t kDirectoryAttribute = 0x10;

size_t AlignUp(size_t size, size_t unit) { return (size + unit - 1) & ~(unit - 1); }

// The order-keeping map of a u32 cluster onto the tree's signed keys.
int32_t ClusterKey(uint64_t cluster) {
  return static_cast<int32_t>(static_cast<uint32_t>(cluster) ^ 0x80000000u);
}

constexpr ptrdiff_t kClusterKeyOffset = static_cast<ptrdiff_t>(offsetof(ExfatNode, clusterKey)) -
                                        static_cast<ptrdiff_t>(offsetof(ExfatNode, treeLinks));

ExfatNode* NodeOfLinks(AvlNode* links) {
  return links == nullptr
             ? nullptr
             : reinterpret_cast<ExfatNode*>(reinterpret_cast<char*>(links) - offsetof(ExfatNode, treeLinks));
}

size_t NodeBytes(uint32_t nameBytes) { return sizeof(ExfatNode) + AlignUp(nameBytes, 4); }

// A node with `nameBytes` of name from the node arena, its name copied behind it.
ExfatNode* MakeNode(ExfatCollector* c, const char16_t* name, uint32_t nameBytes, Cause** causeSlot) {
  Block block;
  void* storage = allocBlock__arena(&c->nodes, NodeBytes(nameBytes), &block, causeSlot);
  if (storage == nullptr) return nullptr;
  auto* node = new (storage) ExfatNode();
  auto* nameStorage = reinterpret_cast<char16_t*>(node + 1);
  if (nameBytes != 0) std::memcpy(nameStorage, name, nameBytes);
  node->name = nameStorage;
  node->nameBytes = nameBytes;
  return node;
}

// Gives a folder to the cluster tree unless a folder of that first cluster is
// there already.
void InsertFolder(ExfatCollector* c, ExfatNode* node) {
  node->clusterKey = ClusterKey(node->firstCluster);
  AvlSlot slot;
  if (findSlot__avltree(&c->clusterTree.root, node->clusterKey, kClusterKeyOffset, &slot) == nullptr) {
    insertNode__avltree(&c->clusterTree, slot, &node->treeLinks);
  }
}

// A folder made by the rebuild: `dataLength` bytes at `cluster`.
ExfatNode* MakeFolder(ExfatCollector* c, const char16_t* name, uint32_t nameBytes, uint32_t kind,
                      uint64_t dataLength, Cause** causeSlot) {
  ExfatNode* node = MakeNode(c, name, nameBytes, causeSlot);
  if (node == nullptr) return nullptr;
  node->dataLength = dataLength;
  node->folder = 1;
  node->kind = kind;
  return node;
}

// The top of the tree `node` is in, halving the path as it goes.
ExfatNode* TreeTop(ExfatNode* node) {
  while (node->treeTop != nullptr) {
    if (node->treeTop->treeTop != nullptr) node->treeTop = node->treeTop->treeTop;
    node = node->treeTop;
  }
  return node;
}

void SetParent(ExfatNode* node, ExfatNode* parent) {
  node->parent = parent;
  node->treeTop = parent;
}

// The cluster a position falls in (64 bits: a position far past the heap
// must not wrap into a small cluster); 0 before the heap.
uint64_t ClusterOfPosition(const ExfatLayout* layout, uint64_t position) {
  if (position < layout->heapPosition || layout->clusterSize == 0) return 0;
  return (position - layout->heapPosition) / layout->clusterSize + 2;
}

unsigned long long Hex(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

ExfatCollector::ExfatCollector() {
  positions.itemSize = sizeof(uint64_t);
  folders.itemSize = sizeof(ExfatFolderElement);
}

ExfatCollector::~ExfatCollector() {
  releaseItems__array(&positions, allocator);
  releaseItems__array(&folders, allocator);
  nodes.releaseChunks();
  paths.releaseChunks();
}

int collectExfatEntry(ExfatCollector* c, const ExfatEntrySet& set) {
  Cause* cause = nullptr;
  bool failed = false;
  if (set.position % kExfatSectorBytes == 0) {
    auto* list = static_cast<uint64_t*>(c->positions.data);
    if (c->positions.count == 0 || list[c->positions.count - 1] < set.position) {
      if (reserveItems__array(&c->positions, c->allocator, uint64_t{c->positions.count} + 1, &cause) !=
          nullptr) {
        static_cast<uint64_t*>(c->positions.data)[c->positions.count++] = set.position;
      } else {
        failed = true;
      }
    }
  }
  if (!failed && set.dataLength != 0) {
    ExfatNode* node = MakeNode(c, set.name, set.nameLength * 2, &cause);
    if (node == nullptr) {
      failed = true;
    } else {
      node->position = set.position;
      node->dataLength = set.dataLength;
      node->time = set.time;
      node->folder = (set.attributes & kDirectoryAttribute) != 0 ? 1 : 0;
      node->firstCluster = set.firstCluster;
      if (node->folder != 0) {
        if (reserveItems__array(&c->folders, c->allocator, uint64_t{c->folders.count} + 1, &cause) !=
            nullptr) {
          auto* element = static_cast<ExfatFolderElement*>(c->folders.data) + c->folders.count++;
          *element = ExfatFolderElement{};
          element->firstCluster = set.firstCluster;
          element->position = static_cast<int64_t>(set.position);
        } else {
          failed = true;
        }
        InsertFolder(c, node);
      }
    }
  }
  if (failed && c->log != nullptr && c->log->isEnabled(LogLevel::Warning)) {
    cause = createText__cause(cause, "Unprocessed exfat direntry record.", 34);
    c->log->spellCause(LogLevel::Warning, cause);
  }
  if (cause != nullptr) cause->release();
  return 1;
}

ExfatNode* findExfatFolderOfCluster(ExfatCollector* c, const ExfatLayout* layout, uint64_t cluster) {
  if (cluster > UINT32_MAX) return nullptr;
  AvlSlot slot;
  AvlNode* found = findSlot__avltree(&c->clusterTree.root, ClusterKey(cluster), kClusterKeyOffset, &slot);
  if (found != nullptr) return NodeOfLinks(found);
  // The folder with the greatest first cluster below: the parent of the slot
  // when the slot is its right link, else the nearest ancestor whose right
  // subtree holds the slot.
  AvlNode* below = nullptr;
  AvlNode* child = nullptr;
  for (AvlNode* at = slot.parent; at != nullptr; child = at, at = at->parent) {
    const bool slotOnRight = child == nullptr ? slot.link == &at->right : at->right == child;
    if (slotOnRight) {
      below = at;
      break;
    }
  }
  ExfatNode* folder = NodeOfLinks(below);
  if (folder == nullptr || layout->clusterSize == 0) return nullptr;
  const uint64_t clusters = (folder->dataLength + layout->clusterSize - 1) / layout->clusterSize;
  return cluster < uint64_t{folder->firstCluster} + clusters ? folder : nullptr;
}

ExfatNode* getExfatOrphanFolder(ExfatCollector* c, Cause** causeSlot) {
  if (c->orphanFolder != nullptr) return c->orphanFolder;
  ExfatNode* node = MakeFolder(c, c->orphanName, c->orphanNameBytes, kExfatMadeFolder, 0, causeSlot);
  if (node == nullptr) return nullptr;
  SetParent(node, c->rootFolder);
  c->orphanFolder = node;
  return node;
}

ExfatNode* getExfatLostFolder(ExfatCollector* c, const ExfatLayout* layout, uint64_t cluster,
                              Cause** causeSlot) {
  if (cluster > 0) {
    ExfatNode* before = findExfatFolderOfCluster(c, layout, cluster - 1);
    // An entry in the cluster right after the root's run belongs to the root.
    if (before != nullptr && before->kind == kExfatRoot) {
      before->dataLength += layout->clusterSize;
      return before;
    }
  }
  ExfatNode* orphan = getExfatOrphanFolder(c, causeSlot);
  if (orphan == nullptr) return nullptr;
  // A cluster past the 32-bit range comes only from a position past any
  // volume exFAT can describe: its entries go straight under "Orphan".
  if (cluster > UINT32_MAX) return orphan;
  std::u16string name(c->lostName, c->lostNameBytes / 2);
  for (char digit : std::to_string(cluster)) name.push_back(static_cast<char16_t>(digit));
  ExfatNode* node = MakeFolder(c, name.data(), static_cast<uint32_t>(name.size() * 2), kExfatMadeFolder,
                               layout->clusterSize, causeSlot);
  if (node == nullptr) return nullptr;
  node->firstCluster = static_cast<uint32_t>(cluster);
  SetParent(node, orphan);
  InsertFolder(c, node);
  return node;
}

bool buildExfatPath(ExfatCollector* c, ExfatNode* node, Cause** causeSlot) {
  // The nodes from this one up to the first ancestor that has a path (or is
  // the root), built from the top down: chains may be as deep as the volume
  // has folders.
  std::vector<ExfatNode*> chain;
  for (ExfatNode* at = node; at != nullptr && at->parent != nullptr && at->path == nullptr; at = at->parent) {
    chain.push_back(at);
  }
  for (size_t i = chain.size(); i-- > 0;) {
    ExfatNode* at = chain[i];
    const ExfatNode* parent = at->parent;
    const std::u16string name =
        CleanNameComponent(DiskNameAsComponent(std::u16string_view(at->name, at->nameBytes / 2)));
    const char16_t* parentPath = parent->path;
    size_t parentChars = parent->path == nullptr ? 0 : parent->pathBytes / 2;
    if (parentChars + 1 + name.size() > kMaxExfatPathChars) {
      // Every node keeps its whole path, so the paths of a chain of folders
      // grow with the square of its depth: a damaged or crafted chain starts
      // again below "\Orphan" rather than exhaust the memory.
      const ExfatNode* orphan = getExfatOrphanFolder(c, causeSlot);
      if (orphan == nullptr || !buildExfatPath(c, const_cast<ExfatNode*>(orphan), causeSlot)) return false;
      parentPath = orphan->path;
      parentChars = orphan->pathBytes / 2;
    }
    const size_t chars = parentChars + 1 + name.size();
    Block block;
    auto* path = static_cast<char16_t*>(allocBlock__arena(&c->paths, (chars + 1) * 2, &block, causeSlot));
    if (path == nullptr) return false;
    if (parentChars != 0) std::memcpy(path, parentPath, parentChars * 2);
    path[parentChars] = u'\\';
    std::memcpy(path + parentChars + 1, name.data(), name.size() * 2);
    path[chars] = 0;
    at->path = path;
    at->pathBytes = static_cast<uint32_t>(chars * 2);
  }
  return true;
}

ExfatNodeWalk StartExfatNodeWalk(const ExfatCollector* c) {
  ExfatNodeWalk walk;
  walk.chunk = c->nodes.firstChunk();
  if (walk.chunk != nullptr)
    walk.next = reinterpret_cast<const uint8_t*>(walk.chunk) + ChunkArena::kHeaderSize;
  return walk;
}

ExfatNode* nextExfatNode(ExfatNodeWalk* walk) {
  while (walk->chunk != nullptr) {
    if (walk->next < walk->chunk->cursor) {
      auto* node = reinterpret_cast<ExfatNode*>(const_cast<uint8_t*>(walk->next));
      walk->next += AlignUp(NodeBytes(node->nameBytes), 8);
      return node;
    }
    walk->chunk = walk->chunk->next;
    if (walk->chunk != nullptr)
      walk->next = reinterpret_cast<const uint8_t*>(walk->chunk) + ChunkArena::kHeaderSize;
  }
  return nullptr;
}

ExfatNode* nextExfatFileNode(ExfatNodeWalk* walk) {
  while (ExfatNode* node = nextExfatNode(walk)) {
    if (node->folder == 0) return node;
  }
  return nullptr;
}

namespace {

// Root cluster by the layout's origin (step 4 of the match).
uint64_t ChooseRootCluster(ExfatCollector* c, const ExfatLayout* layout) {
  if (layout->origin == kExfatFromBootSector || layout->origin == kExfatConfirmed) {
    writeLine__log(c->log, LogLevel::Info, "Use cluster %u for root folder with layout origin %u.",
                   static_cast<unsigned>(layout->rootCluster), layout->origin);
    return layout->rootCluster;
  }
  uint64_t root = layout->rootCluster;
  if (layout->rootPosition != 0 && layout->rootPosition >= layout->heapPosition) {
    root = ClusterOfPosition(layout, layout->rootPosition);
  }
  writeLine__log(c->log, LogLevel::Info,
                 "Use cluster %u for root folder with layout origin %u. It was derived from position 0x%llx.",
                 static_cast<unsigned>(root), layout->origin, Hex(layout->rootPosition));
  return root;
}

// Runs the vote and moves the layout's heap to its answer, unless the
// answer is too weak to overrule a confirmed layout.
void SettleHeapPosition(ExfatCollector* c, ExfatLayout* layout) {
  writeLine__log(
      c->log, LogLevel::Info,
      "Matching folder clusters with positions to calculate heap offset. Clusters count is %u, positions "
      "count is %u.",
      c->folders.count, c->positions.count);
  ExfatVoteResult result;
  if (c->folders.count != 0 && c->positions.count != 0) {
    ExfatVote vote;
    vote.log = c->log;
    vote.positionCount = c->positions.count;
    vote.positions = static_cast<const uint64_t*>(c->positions.data);
    vote.clusterSize = layout->clusterSize;
    auto* elements = static_cast<ExfatFolderElement*>(c->folders.data);
    for (uint32_t i = 0; i < c->folders.count; ++i) {
      ExfatFolderElement& element = elements[i];
      element.position = static_cast<int64_t>(static_cast<uint64_t>(element.position) & ~uint64_t{511}) -
                         static_cast<int64_t>(layout->clusterSize) + static_cast<int64_t>(kExfatSectorBytes);
      element.heapLinks = HeapNode{};
      // Positions before the folder's first cluster x cluster size imply a
      // heap before the address space, which the vote never chooses: the
      // folder starts its walk after them.
      element.index = FirstExfatPositionAtOrAfter(vote, uint64_t{element.firstCluster} * layout->clusterSize);
      if (element.index < vote.positionCount) AddExfatVoteCandidate(&vote, &element);
    }
    result = voteExfatHeapPosition(&vote);
  }
  if (!result.found) {
    writeLine__log(c->log, LogLevel::Warning, "Could not match folder clusters with positions.");
    return;
  }
  if (layout->origin == kExfatConfirmed && result.heapPosition != layout->heapPosition && result.hits < 2) {
    // One hit per group is what any single folder gives: it cannot overrule
    // a heap position the volume's own structures confirmed.
    writeLine__log(c->log, LogLevel::Warning,
                   "Kept confirmed heap position 0x%llx; the vote's position 0x%llx has only %u hit.",
                   Hex(layout->heapPosition), Hex(result.heapPosition), result.hits);
    return;
  }
  layout->heapPosition = result.heapPosition;
  layout->heapOffset = result.heapPosition - layout->vbrPosition;
  writeLine__log(c->log, LogLevel::Info, "Calculated heap position is 0x%llx, offset is 0x%llx.",
                 Hex(layout->heapPosition), Hex(layout->heapOffset));
}

ExfatNode* ParentOf(ExfatCollector* c, const ExfatLayout* layout, ExfatNode* node, Cause** causeSlot) {
  const uint64_t cluster = ClusterOfPosition(layout, node->position);
  ExfatNode* folder = findExfatFolderOfCluster(c, layout, cluster);
  if (folder == nullptr) return getExfatLostFolder(c, layout, cluster, causeSlot);
  // The node has no parent yet, so it tops its own tree: it would become its
  // own ancestor exactly when the folder lies in that tree.
  if (TreeTop(folder) == node) return getExfatOrphanFolder(c, causeSlot);
  return folder;
}

}  // namespace

ExfatCollector* matchExfatHeap(ExfatCollector* c, ExfatLayout* layout, Cause** causeSlot) {
  SettleHeapPosition(c, layout);

  const uint64_t rootCluster = ChooseRootCluster(c, layout);
  ExfatNode* root = findExfatFolderOfCluster(c, layout, rootCluster);
  if (root == nullptr) {
    root = MakeFolder(c, nullptr, 0, kExfatRoot, layout->clusterSize, causeSlot);
    if (root == nullptr) return nullptr;
    root->firstCluster = static_cast<uint32_t>(rootCluster);
    InsertFolder(c, root);
  }
  root->kind = kExfatRoot;
  c->rootFolder = root;

  ExfatNodeWalk walk = StartExfatNodeWalk(c);
  while (ExfatNode* node = nextExfatNode(&walk)) {
    if (node->kind != kExfatCollected || node == root) continue;
    ExfatNode* parent = ParentOf(c, layout, node, causeSlot);
    if (parent == nullptr) return nullptr;
    SetParent(node, parent);
  }

  uint32_t files = 0;
  uint32_t folders = 0;
  walk = StartExfatNodeWalk(c);
  while (ExfatNode* node = nextExfatNode(&walk)) {
    if (!buildExfatPath(c, node, causeSlot)) return nullptr;
    if (node->folder != 0) {
      ++folders;
    } else {
      ++files;
    }
  }
  if (c->orphanFolder != nullptr) --folders;
  c->filesRestored = files;
  c->foldersRestored = folders;
  writeLine__log(c->log, LogLevel::Info, "Restored %u files and %u folders from exFAT metainfo.", files,
                 folders);
  return c;
}

}  // namespace qx
