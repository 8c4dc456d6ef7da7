#include "deepscan/deep_scanner.h"

#include <algorithm>
#include <type_traits>

#include "common/byte_order.h"
#include "deepscan/carver_table.h"
#include "deepscan/carvers/deep_smart.h"
#include "deepscan/found_file_checks.h"
#include "deepscan/partition_finders.h"
#include "storage/archive/object_array.h"
#include "storage/model/file_array.h"
#include "storage/model/first_block_check.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CDeepScanner, CAbstract)

namespace {

bool IsExcluded(const std::vector<std::u16string>* exclusions, const std::u16string& extension) {
  if (exclusions == nullptr) return false;
  for (const auto& excluded : *exclusions) {
    if (excluded == extension) return true;
  }
  return false;
}

bool HasExtensionFlags(const CarverRegistration& row) {
  return row.extensions.size() > 1 || !row.flagOnlyExtensions.empty();
}

std::vector<std::u16string> FlaggedExtensions(const CarverRegistration& row) {
  std::vector<std::u16string> flagged = row.extensions;
  flagged.insert(flagged.end(), row.flagOnlyExtensions.begin(), row.flagOnlyExtensions.end());
  return flagged;
}

}  // namespace

CDeepScanner::CDeepScanner() : deadDbPages(MakeEmptyPlace()), liveDbPages(MakeEmptyPlace()) {}

CDeepScanner::CDeepScanner(VolumeReader* volume, const std::vector<std::u16string>* exclusions)
    : CDeepScanner() {
  if (volume != nullptr) {
    this->volume = volume;
    blockSize = static_cast<int32_t>(volume->BlockSize());
    maxFileSize = volume->MaxFileSize();
  }
  RegisterCarvers(exclusions);
  RebuildClassMap();
}

CDeepScanner::~CDeepScanner() {
  // Carvers go from the last to the first, as they were registered.
  while (!registeredCarvers.empty()) registeredCarvers.pop_back();
  while (!activeCarves.empty()) activeCarves.pop_back();
}

void CDeepScanner::RegisterCarvers(const std::vector<std::u16string>* exclusions) {
  for (const CarverRegistration& row : TypedCarverTable()) {
    bool allExcluded = true;
    for (const auto& extension : row.extensions) {
      if (!IsExcluded(exclusions, extension)) allExcluded = false;
    }
    if (allExcluded) continue;
    std::unique_ptr<CDeepAbstract> carver = row.make(this);
    if (HasExtensionFlags(row)) carver->SetExtensionFlags(FlaggedExtensions(row), exclusions);
    registeredCarvers.push_back(std::move(carver));
  }
  for (auto& pattern : MakePatternCarvers(this)) {
    if (!IsExcluded(exclusions, pattern->extension)) registeredCarvers.push_back(std::move(pattern));
  }
  registeredCarvers.push_back(std::make_unique<CDeepFatPartition>(this, 0));
  registeredCarvers.push_back(std::make_unique<CDeepHfspPartition>(this, 0));
  registeredCarvers.push_back(std::make_unique<CDeepExtPartition>(this, 0));
  registeredCarvers.push_back(std::make_unique<CDeepNtfsPartition>(this, 0));
}

void CDeepScanner::RebuildClassMap() {
  carverByClassName.clear();
  openClaims_.clear();
  counterStandIns_.clear();
  for (auto& carver : registeredCarvers) carverByClassName[ClassNameOf(*carver)] = carver.get();
}

CDeepAbstract* CDeepScanner::RegisteredCarverFor(const CDeepAbstract& carver) {
  const std::u16string key = ClassNameOf(carver);
  auto found = carverByClassName.find(key);
  if (found != carverByClassName.end()) return found->second;
  for (auto& registered : registeredCarvers) {
    if (registered.get() == &carver) {
      carverByClassName[key] = registered.get();
      return registered.get();
    }
  }
  // A carve whose class has no registered carver (a saved scan can hold one):
  // count its files on a stand-in that lives as long as the scanner.
  counterStandIns_.push_back(std::make_unique<CDeepAbstract>(this, 0));
  carverByClassName[key] = counterStandIns_.back().get();
  return counterStandIns_.back().get();
}

CDeepAbstract* CDeepScanner::RegisteredCarverNamed(std::u16string_view className) const {
  for (size_t r = registeredCarvers.size(); r-- > 0;) {
    if (ClassNameOf(*registeredCarvers[r]) == className) return registeredCarvers[r].get();
  }
  return nullptr;
}

CDeepAbstract* CDeepScanner::AddCarve(std::unique_ptr<CDeepAbstract> carve, const CDeepAbstract* starter) {
  if (carve == nullptr) return nullptr;
  carve->owner = this;
  MakeRoomForCarve(*carve, starter);
  // Its file's first block is in hand now, not when the carve reports.
  if (blockSize > 0) carve->KeepFirstBlockCheck(BlockInHand(carve->startBlock), static_cast<size_t>(blockSize));
  activeCarves.push_back(std::move(carve));
  return activeCarves.back().get();
}

bool CDeepScanner::AdmitClaim(const CDeepAbstract& reporter, uint64_t first, uint64_t end) {
  bool registered = false;
  for (const auto& carver : registeredCarvers) registered = registered || carver.get() == &reporter;
  if (!registered) return true;
  std::vector<uint64_t>& open = openClaims_[&reporter];
  // Reports of one carver come in the order of their first blocks (a file
  // found by its trailer may start earlier; it is then judged against fewer
  // claims, never refused wrongly), so a claim that ended before this one's
  // first byte has ended for every later one.
  std::erase_if(open, [&](uint64_t openEnd) { return openEnd <= first; });
  if (open.size() >= std::max<size_t>(reporter.MostCarvesOfKind(), 1)) {
    ++claimsRefused_;
    return false;
  }
  open.push_back(end);
  return true;
}

void CDeepScanner::MakeRoomForCarve(const CDeepAbstract& carve, const CDeepAbstract* starter) {
  const size_t most = std::max<size_t>(carve.MostCarvesOfKind(), 1);
  // The new carve takes one place; the newest others keep the rest.
  size_t kept = 1;
  for (size_t c = activeCarves.size(); c-- > 0;) {
    CDeepAbstract& other = *activeCarves[c];
    if (other.IsFinished() || !carve.SameCarveKind(other)) continue;
    if (kept < most || &other == starter) {
      ++kept;
      continue;
    }
    other.EndAtGap();
    if (!other.IsFinished()) other.FinishCarve();
    ++carvesCrowdedOut_;
  }
}

CDeepAbstract* CDeepScanner::AddRegisteredCarver(std::unique_ptr<CDeepAbstract> carver) {
  if (carver == nullptr) return nullptr;
  carver->owner = this;
  CDeepAbstract* added = carver.get();
  registeredCarvers.push_back(std::move(carver));
  carverByClassName[ClassNameOf(*added)] = added;
  return added;
}

size_t CDeepScanner::DropStandIns() {
  return RemoveRegisteredCarversIf(
      [](const CDeepAbstract& carver) { return &carver.GetRuntimeClass() == &CDeepAbstract::Class(); });
}

void CDeepScanner::RestoreExclusions(const std::vector<std::u16string>& exclusions) {
  for (const CarverRegistration& row : TypedCarverTable()) {
    if (row.make == nullptr || !HasExtensionFlags(row)) continue;
    for (auto& carver : registeredCarvers) {
      if (&carver->GetRuntimeClass() == row.runtimeClass) carver->SetExtensionTable(FlaggedExtensions(row), &exclusions);
    }
  }
}

void CDeepScanner::SetVolume(VolumeReader* newVolume) {
  volume = newVolume;
  dispatchBuiltFor_.clear();  // the finders declare by the volume's block size
  if (newVolume == nullptr) return;
  if (blockSize <= 0) blockSize = static_cast<int32_t>(newVolume->BlockSize());
  maxFileSize = newVolume->MaxFileSize();
  if (rebuildAfterLoad_) {
    rebuildAfterLoad_ = false;
    for (size_t c = 0; c < activeCarves.size(); ++c) activeCarves[c]->RebuildAfterLoad();
    for (auto& carver : registeredCarvers) carver->RebuildRegisteredAfterLoad();
    RemoveFinishedCarves();
  }
}

void CDeepScanner::RefreshDispatch() {
  bool current = dispatchBuiltFor_.size() == registeredCarvers.size();
  for (size_t r = 0; current && r < registeredCarvers.size(); ++r)
    current = dispatchBuiltFor_[r] == registeredCarvers[r].get();
  if (current) return;
  // The collectors take whole buffers; the index names the others by their
  // place among them (dispatched_ maps it back, keeping the order).
  std::vector<FirstBytes> declarations;
  dispatchBuiltFor_.resize(registeredCarvers.size());
  collectors_.clear();
  dispatched_.clear();
  for (size_t r = 0; r < registeredCarvers.size(); ++r) {
    CDeepAbstract& carver = *registeredCarvers[r];
    dispatchBuiltFor_[r] = &carver;
    if (carver.OnlyCollects()) {
      collectors_.push_back(&carver);
      continue;
    }
    dispatched_.push_back(&carver);
    carver.DeclareFirstBytes(declarations.emplace_back());
  }
  dispatch_.Build(declarations);
}

void CDeepScanner::RemoveFinishedCarves() {
  if (finishedCarves_ == 0) return;
  finishedCarves_ = 0;
  std::erase_if(activeCarves, [](const std::unique_ptr<CDeepAbstract>& carve) { return carve->IsFinished(); });
}

void CDeepScanner::FeedCarves(const uint8_t* block, uint64_t number) {
  // Carves started while feeding are appended and wait for the next block.
  for (size_t c = activeCarves.size(); c-- > 0;) {
    CDeepAbstract& carve = *activeCarves[c];
    if (carve.IsFinished()) continue;
    carve.FeedBlock(block, blockSize, number);
    ++carveFeeds_;
    // A carve past the largest file could never be reported.
    if (!carve.IsFinished() && carve.size > maxFileSize && carve.BoundedByLargestFile()) carve.FinishCarve();
  }
  RemoveFinishedCarves();
}

void CDeepScanner::TestCarvers(const uint8_t* block, uint64_t number) {
  for (size_t r = registeredCarvers.size(); r-- > 0;) registeredCarvers[r]->TestBlock(block, blockSize, number);
  RemoveFinishedCarves();
}

void CDeepScanner::TestCandidates(const uint8_t* block, uint64_t number) {
  for (uint32_t c : candidates_) dispatched_[c]->TestBlock(block, blockSize, number);
  RemoveFinishedCarves();
}

void CDeepScanner::NoteDatabasePage(const uint8_t* block, uint64_t blockNumber) {
  // Both tags differ from random bytes in their first word: one load
  // decides for almost every block.
  const uint64_t tag = LoadLe64(block);
  CAbstractFilePlace* place = nullptr;
  if (tag == LoadLe64(kDeadDbTag)) {
    place = deadDbPages.get();
  } else if (tag == LoadLe64(kLiveDbTag)) {
    place = liveDbPages.get();
  }
  if (place == nullptr) return;
  const uint64_t pageSize = LoadLe32(block + 24);
  AppendExtent(*place, blockNumber, pageSize / static_cast<uint32_t>(blockSize));
}

void CDeepScanner::AddFoundFile(std::unique_ptr<CAbstractFile> file) {
  if (!file) return;
  if (file->place && file->place->unit == FileSystemBlocks && !file->place->extents.empty() &&
      blockSize > 0) {
    // What cannot be read back keeps the first block the scan had in hand.
    const bool taken = volume && TakeCarvedFileChecks(*volume, static_cast<uint32_t>(blockSize), *file);
    if (!taken && file->firstBlockBytes == 0)
      SetFirstBlockCheck(*file, BlockInHand(file->place->extents.front().start),
                         static_cast<size_t>(blockSize));
  }
  foundFiles.push_back(std::move(file));
}

const uint8_t* CDeepScanner::BlockInHand(uint64_t block) const {
  // Not the block before the buffer: after a gap or a failed read it holds
  // zeros, not the disk's bytes.
  if (!handData_ || blockSize <= 0) return nullptr;
  if (block < handFirstBlock_ || block - handFirstBlock_ >= handBlocks_) return nullptr;
  return handData_ + (block - handFirstBlock_) * static_cast<uint64_t>(blockSize);
}

std::vector<std::unique_ptr<CAbstractFile>>& CDeepScanner::ScanBuffer(const uint8_t* data, int32_t length,
                                                                      uint64_t firstBlock) {
  foundFiles.clear();
  if (data == nullptr || blockSize <= 0 || length < blockSize) return foundFiles;
  // The buffer is in hand for the found files' checks until this returns.
  struct InHand {
    CDeepScanner& scanner;
    ~InHand() { scanner.handData_ = nullptr; }
  } inHand{*this};
  handData_ = data;
  handFirstBlock_ = firstBlock;
  handBlocks_ = static_cast<uint64_t>(length / blockSize);
  // The dispatch is built in both modes: carvers ask it whether a known
  // file may start at a block (KnownFileMayStartAt).
  RefreshDispatch();
  const int32_t blocks = length / blockSize;
  if (callEveryCarver_) {
    const uint8_t* block = data;
    uint64_t number = firstBlock;
    for (int32_t i = 0; i < blocks; ++i, block += blockSize, ++number) {
      // The database tags need 28 bytes; blocks are never smaller than 512.
      if (blockSize >= 28) NoteDatabasePage(block, number);
      if (!activeCarves.empty()) FeedCarves(block, number);
      TestCarvers(block, number);
    }
    return foundFiles;
  }

  const auto bytes = static_cast<size_t>(blocks) * static_cast<size_t>(blockSize);
  // The marks first: their pass brings the buffer into the cache for the
  // collectors'. The collectors' work depends on nothing the other carvers
  // do: each takes the buffer whole, as if first at every block.
  dispatch_.MarkBuffer(data, static_cast<size_t>(blocks), static_cast<size_t>(blockSize), marks_);
  for (size_t c = collectors_.size(); c-- > 0;) collectors_[c]->TestBuffer(data, bytes, firstBlock);
  const bool everyBlock = dispatch_.HasAlwaysCalled();
  const uint8_t* block = data;
  uint64_t number = firstBlock;
  for (int32_t i = 0; i < blocks; ++i, block += blockSize, ++number) {
    if (blockSize >= 28) NoteDatabasePage(block, number);
    if (!activeCarves.empty()) FeedCarves(block, number);
    const uint64_t mark = marks_[static_cast<size_t>(i)];
    if (mark == 0 && !everyBlock) continue;
    dispatch_.CandidatesOfMarked(mark, block, static_cast<size_t>(blockSize), candidates_);
    TestCandidates(block, number);
  }
  return foundFiles;
}

void CDeepScanner::DropCarvesAtGap() {
  for (auto& carve : activeCarves) {
    if (!carve->SurvivesGap()) carve->EndAtGap();
  }
  RemoveFinishedCarves();
}

namespace {

// The object-array and found-file-array forms work on nullable arrays; the
// scanner's arrays always exist (an absent one loads empty).
template <class T>
void SerializeArray(Archive& ar, std::vector<std::unique_ptr<T>>& array) {
  auto boxed = std::make_unique<std::vector<std::unique_ptr<T>>>(std::move(array));
  if constexpr (std::is_same_v<T, CAbstractFile>) {
    SerializeFileArray(ar, boxed);
  } else {
    SerializeObjectArray(ar, boxed);
  }
  array = boxed ? std::move(*boxed) : std::vector<std::unique_ptr<T>>();
}

}  // namespace

void CDeepScanner::Serialize(Archive& ar) {
  if (ar.IsStoring()) RemoveFinishedCarves();
  deadDbPages->Serialize(ar);
  liveDbPages->Serialize(ar);
  SerializeArray(ar, foundFiles);
  SerializeArray(ar, activeCarves);
  SerializeArray(ar, registeredCarvers);
  if (ar.IsLoading()) {
    RebuildClassMap();
    for (auto& carver : registeredCarvers) carver->owner = this;
    for (auto& carve : activeCarves) carve->owner = this;
    dispatchBuiltFor_.clear();
    rebuildAfterLoad_ = true;
    finishedCarves_ = 0;
  }
  if (ar.IsStoring()) {
    ar.WriteI32(reservedValue);
    ar.WriteI32(blockSize);
    ar.WriteU64(maxFileSize);
    ar.WriteBool8(groupFolders);
  } else {
    reservedValue = ar.ReadI32();
    blockSize = ar.ReadI32();
    if (blockSize < 0) throw ArchiveError("deep scanner: negative block size");
    maxFileSize = ar.ReadU64();
    groupFolders = ar.ReadBool8();
  }
}

}  // namespace qx
