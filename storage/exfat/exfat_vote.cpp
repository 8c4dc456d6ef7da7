// The heap-position vote of the exFAT rebuild: a merge of one sorted stream
// per folder (its first cluster against every recorded position) through a
// binary heap of the folders, counting how many (folder, position) pairs
// imply each heap position.
#include <algorithm>
#include <cstddef>

#include "storage/exfat/exfat_collector.h"

namespace qx {

namespace {

ExfatFolderElement* ElementOf(const HeapNode* links) {
  return links == nullptr
             ? nullptr
             : reinterpret_cast<ExfatFolderElement*>(reinterpret_cast<char*>(const_cast<HeapNode*>(links)) -
                                                     offsetof(ExfatFolderElement, heapLinks));
}

// P - c x cluster size as a signed value: the heap position it implies,
// less two clusters. Computed modulo 2^64, so no input can overflow it.
int64_t Key(const ExfatVote* vote, const ExfatFolderElement* element) {
  return static_cast<int64_t>(vote->positions[element->index] -
                              uint64_t{element->firstCluster} * vote->clusterSize);
}

int CompareLinks(void* context, const HeapNode* a, const HeapNode* b) {
  return compareExfatHeapCandidates(static_cast<ExfatVote*>(context), ElementOf(a), ElementOf(b));
}

// A folder cannot begin in the cluster that ends with the sector of its own
// entry.
bool IsForbiddenHit(const ExfatVote* vote, const ExfatFolderElement* element) {
  const int64_t candidate = static_cast<int64_t>(vote->positions[element->index]);
  return candidate >= element->position &&
         candidate - element->position < static_cast<int64_t>(vote->clusterSize);
}

// Moves the heap's top element to position index `index`, or takes it out
// when it has no positions left.
void AdvanceTop(ExfatVote* vote, ExfatFolderElement* top, uint32_t index) {
  if (index < vote->positionCount) {
    top->index = index;
    siftDown__pqueue(&vote->heap, &top->heapLinks, CompareLinks, vote);
    return;
  }
  HeapNode* moved = removeNode__pqueue(&vote->heap, &top->heapLinks);
  if (moved != nullptr) siftDown__pqueue(&vote->heap, moved, CompareLinks, vote);
}

// The smallest key below the top, or none when the top is alone.
bool SecondKey(const ExfatVote* vote, int64_t* key) {
  const HeapNode* root = vote->heap.root;
  if (root->left == nullptr) return false;
  *key = Key(vote, ElementOf(root->left));
  if (root->right != nullptr) *key = std::min(*key, Key(vote, ElementOf(root->right)));
  return true;
}

struct Group {
  bool present = false;
  int64_t key = 0;
  uint32_t hits = 0;
  // A later group with the same count never replaces an earlier one: on
  // ties the smallest key wins.
  void Offer(int64_t groupKey, uint32_t groupHits) {
    if (groupHits > hits) {
      present = true;
      key = groupKey;
      hits = groupHits;
    }
  }
};

}  // namespace

int compareExfatHeapCandidates(ExfatVote* vote, const ExfatFolderElement* a, const ExfatFolderElement* b) {
  const int64_t keyA = Key(vote, a);
  const int64_t keyB = Key(vote, b);
  return keyA < keyB ? -1 : keyA == keyB ? 0 : 1;
}

uint32_t FirstExfatPositionAtOrAfter(const ExfatVote& vote, uint64_t position) {
  return static_cast<uint32_t>(
      std::lower_bound(vote.positions, vote.positions + vote.positionCount, position) - vote.positions);
}

void AddExfatVoteCandidate(ExfatVote* vote, ExfatFolderElement* element) {
  appendNode__pqueue(&vote->heap, &element->heapLinks);
  siftUp__pqueue(&vote->heap, &element->heapLinks, CompareLinks, vote);
}

ExfatVoteResult voteExfatHeapPosition(ExfatVote* vote) {
  Group best;
  Group bestForbidden;
  Group bestNegative;
  while (vote->heap.root != nullptr) {
    // A later group has at most one hit per folder still walking: once the
    // best group has that many, nothing later can replace it.
    if (best.hits >= vote->heap.count) break;
    ExfatFolderElement* top = ElementOf(vote->heap.root);
    const int64_t key = Key(vote, top);
    int64_t secondKey = 0;
    if (best.hits >= 2 && SecondKey(vote, &secondKey) && secondKey > key) {
      // Every key of the top element below the next element's key is a
      // group of one hit, which changes nothing once a group has two: skip
      // them at once instead of one by one.
      const uint64_t target =
          static_cast<uint64_t>(secondKey) + uint64_t{top->firstCluster} * vote->clusterSize;
      const uint32_t next = static_cast<uint32_t>(
          std::lower_bound(vote->positions + top->index + 1, vote->positions + vote->positionCount, target) -
          vote->positions);
      AdvanceTop(vote, top, next);
      continue;
    }
    uint32_t hits = 0;
    bool forbidden = false;
    while (vote->heap.root != nullptr) {
      ExfatFolderElement* element = ElementOf(vote->heap.root);
      if (Key(vote, element) != key) break;
      ++hits;
      if (IsForbiddenHit(vote, element)) forbidden = true;
      AdvanceTop(vote, element, element->index + 1);
    }
    if (forbidden) {
      bestForbidden.Offer(key, hits);
    } else if (key < 0) {
      bestNegative.Offer(key, hits);
    } else {
      best.Offer(key, hits);
    }
  }
  if (bestForbidden.present && bestForbidden.hits >= best.hits) {
    writeLine__log(vote->log, LogLevel::Info,
                   "Best match with forbidden areas. Position is 0x%llx, hits count is %u.",
                   static_cast<unsigned long long>(bestForbidden.key), bestForbidden.hits);
  }
  if (bestNegative.present && bestNegative.hits >= best.hits) {
    writeLine__log(vote->log, LogLevel::Info,
                   "Best match with negative offset. Position is 0x%llx, hits count is %u.",
                   static_cast<unsigned long long>(bestNegative.key), bestNegative.hits);
  }
  ExfatVoteResult result;
  if (!best.present) return result;
  writeLine__log(vote->log, LogLevel::Info, "Best match position is 0x%llx, hits count is %u.",
                 static_cast<unsigned long long>(best.key), best.hits);
  result.found = true;
  result.heapPosition = static_cast<uint64_t>(best.key) + 2ull * vote->clusterSize;
  result.hits = best.hits;
  return result;
}

}  // namespace qx
