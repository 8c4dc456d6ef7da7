/*
 * Holds a scan's found files and state, and turns them into archive form and back. Batches and
 * single files are added under the result's lock, which also covers snapshots, counting and the
 * whole of a store. Serialize handles both directions in one fixed field order; on loading it ends
 * with LoadExtensions, which reads the optional blocks after the last field and needs the file
 * array already in place.
 */
#include "storage/model/scanner_rezult.h"

#include <algorithm>
#include <cstring>

#include "storage/archive/archive.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CScannerRezult, CAbstract)

namespace {

// The 18-byte memory image of an old CVarObj; bytes 8..15 hold the value.
constexpr size_t kOldVarObjImageSize = 18;
constexpr size_t kOldValueOffset = 8;

}  // namespace

CScannerRezult::CScannerRezult() = default;
CScannerRezult::~CScannerRezult() = default;

std::unique_ptr<CScannerRezult> AsScannerRezult(std::unique_ptr<SessionResult> result) {
  return std::unique_ptr<CScannerRezult>(result ? result.release()->ScannerRezult() : nullptr);
}

void CScannerRezult::AppendFiles(FileArray batch) { MoveFilesFrom(batch); }

void CScannerRezult::MoveFilesFrom(FileArray& batch) {
  std::lock_guard guard(lock);
  // Grow geometrically: reserving exactly the new size on every batch would
  // copy the whole array each time, quadratic over a walk's many batches.
  const size_t needed = files.size() + batch.size();
  // With 100 files at capacity 100, a batch of 10 reserves 200, not 110. Null entries count
  // towards the size needed, so it may be slightly high.
  if (needed > files.capacity()) files.reserve(std::max(needed, files.capacity() * 2));
  for (auto& file : batch)
    if (file) files.push_back(std::move(file));
  // The moved-from entries are null by now; clearing hands the caller back an empty array.
  batch.clear();
  saved = 0;
}

void CScannerRezult::AppendFile(std::unique_ptr<CAbstractFile> file) {
  if (!file) return;
  std::lock_guard guard(lock);
  files.push_back(std::move(file));
  saved = 0;
}

// The pointers do not own the files: they hold only while the result keeps them, and a load into
// this object replaces the array. The lock covers the copying, not later use of the files.
std::vector<CAbstractFile*> CScannerRezult::SnapshotFiles() const {
  std::lock_guard guard(lock);
  std::vector<CAbstractFile*> copy;
  copy.reserve(files.size());
  for (const auto& file : files) copy.push_back(file.get());
  return copy;
}

size_t CScannerRezult::FileCount() const {
  std::lock_guard guard(lock);
  return files.size();
}

void CScannerRezult::AddLostPartitionOffset(uint64_t byteOffset) {
  // Only a U64 entry counts as a duplicate; one of another type with the same number does not.
  const bool known =
      std::any_of(lostPartitionOffsets.begin(), lostPartitionOffsets.end(),
                  [&](const CVarObj& v) { return v.Type() == VarObjType::U64 && v.value == byteOffset; });
  if (!known) lostPartitionOffsets.push_back(CVarObj::MakeU64(byteOffset));
}

void CScannerRezult::Serialize(Archive& ar) {
  if (ar.IsStoring()) {
    std::lock_guard guard(lock);
    // The flag is inverted: 0 means the object follows, 1 means there is none. The deep scanner's
    // flag below works the same way.
    ar.WriteU8(area ? 0 : 1);
    if (area) area->Serialize(ar);
    ar.WriteU8(deepScanner ? 0 : 1);
    if (deepScanner) deepScanner->Serialize(ar);
    StoreFileArray(ar, files);
    ar.WriteCount(static_cast<uint32_t>(lostPartitionOffsets.size()));
    for (CVarObj& offset : lostPartitionOffsets) offset.Serialize(ar);
    ar.WriteU32(completed);
    ar.WriteU64(fsOffset);
    ar.WriteU64(fsSize);
    ar.WriteWideString(diskKey);
    ar.WriteU32(resumeExtent);
    ar.WriteU64(resumeOffset);
    ar.WriteDouble(bytesScanned);
    ar.WriteDouble(elapsedSeconds);
    ar.WriteU32(kind);
    StoreDiskFingerprint(ar, diskFingerprint);
    // The checks name files by index, so they are written under the same lock as the array; a file
    // added or moved in between would shift what they refer to. The order after the fingerprint is
    // the one LoadExtensions accepts.
    StoreFirstBlockChecks(ar, files);
    return;
  }

  if (ar.ReadU8() != 0) {
    area.reset();
  } else {
    if (!area) area = std::make_unique<CAbstractFilePlace>();
    area->Serialize(ar);
  }
  if (ar.ReadU8() != 0) {
    deepScanner.reset();
  } else {
    if (!deepScanner) {
      // The scanner is created by its class name through the registry, so a program that has not
      // registered that class gets an archive error here instead of a null call.
      deepScanner = class_registry::Create(kDeepScannerClassName, CAbstract::Class());
      if (!deepScanner)
        throw ArchiveError("the saved scan holds deep-scan state, but this program has no deep scanner");
    }
    deepScanner->Serialize(ar);
  }
  // Read into a local array first: a damaged file array throws before the current files are
  // touched, and the lock is held only for the move.
  FileArray loaded = LoadFileArray(ar);
  {
    std::lock_guard guard(lock);
    files = std::move(loaded);
  }

  lostPartitionOffsets.clear();
  const uint32_t offsetCount = ar.ReadCount();
  if (ar.GetObjectSchema() >= 3) {
    ar.RequireItems(offsetCount, 1, "lost-partition offset");
    for (uint32_t i = 0; i < offsetCount; ++i) {
      CVarObj offset;
      offset.Serialize(ar);
      lostPartitionOffsets.push_back(std::move(offset));
    }
  } else {
    ar.RequireItems(offsetCount, kOldVarObjImageSize, "lost-partition offset");
    for (uint32_t i = 0; i < offsetCount; ++i) {
      uint8_t image[kOldVarObjImageSize];
      ar.ReadBlock(image, sizeof image);
      uint64_t value = 0;
      // Assembles the value least significant byte first, whatever the machine's byte order: bytes
      // 00 10 followed by six zeros give 0x1000, or 4096. The rest of the image is dropped and the
      // offset becomes a U64.
      for (size_t b = 0; b < 8; ++b) value |= static_cast<uint64_t>(image[kOldValueOffset + b]) << (8 * b);
      lostPartitionOffsets.push_back(CVarObj::MakeU64(value));
    }
  }
  completed = ar.ReadU32();
  fsOffset = ar.ReadU64();
  fsSize = ar.ReadU64();
  diskKey = ar.ReadWideString();
  resumeExtent = ar.ReadU32();
  resumeOffset = ar.ReadU64();
  bytesScanned = ar.ReadDouble();
  elapsedSeconds = ar.ReadDouble();
  kind = ar.ReadU32();
  LoadExtensions(ar);
}

void CScannerRezult::LoadExtensions(Archive& ar) {
  // Each extension opens with its magic, in a fixed order, each at most once;
  // files of earlier versions end before any of them.
  diskFingerprint = DiskFingerprint();
  bool fingerprintRead = false, checksRead = false;
  // The loop ends only when the archive is used up, so leftover bytes are either a known block or
  // an error.
  while (ar.BytesLeft() != 0) {
    const uint64_t left = ar.BytesLeft();
    char magic[8] = {};
    if (left < sizeof magic) throw ArchiveError(std::to_string(left) + " bytes of unknown data after the scan");
    ar.ReadBlock(magic, sizeof magic);
    // A fingerprint is accepted only before the checks; a second one, or one after them, falls
    // through to the error. That message uses the count taken before the magic was read, so it
    // includes those 8 bytes.
    if (!fingerprintRead && !checksRead &&
        std::memcmp(magic, kDiskFingerprintMagic, sizeof magic) == 0) {
      diskFingerprint = LoadDiskFingerprint(ar);
      fingerprintRead = true;
    } else if (!checksRead && std::memcmp(magic, kFirstBlockCheckMagic, sizeof magic) == 0) {
      // The files were already put in place by Serialize, where other threads can reach them, so
      // changing them needs the lock again.
      std::lock_guard guard(lock);
      LoadFirstBlockChecks(ar, files);
      checksRead = true;
    } else {
      throw ArchiveError(std::to_string(left) + " bytes of unknown data after the scan");
    }
  }
}

}  // namespace qx
