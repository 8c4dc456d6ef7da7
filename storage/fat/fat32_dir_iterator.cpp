/*
 * Walks the entries of one folder through a buffer that holds one cluster, or the whole fixed root
 * folder at once. Construction already reads the first entry, so a caller tests IsEnd, uses
 * Current, then calls Next. ReadNextEntry takes records from the buffer and has LoadNextCluster
 * refill it when none are left. Skipped records keep that loop going, while a failed load ends the
 * folder just as its last cluster does.
 */
#include "storage/fat/fat32_dir_iterator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qx {

namespace {

// Lines about skipped entries per folder: a folder cluster full of garbage
// says enough after these.
constexpr uint32_t kReportedSkipsPerFolder = 16;

}  // namespace

// `guessedClusters_` has to be settled before Init runs, because Init fills an empty `clusters_`
// with the FAT chain and the two cases then look alike. The placeholder entry keeps `current_`
// non-null even when the folder yields nothing.
Fat32DirIterator::Fat32DirIterator(const Fat32Volume& volume, uint32_t startCluster,
                                   std::unique_ptr<ClusterIterator> clusters, std::string folderPath,
                                   Fat32ClusterClaims* readOnce)
    : volume_(volume),
      startCluster_(startCluster),
      current_(std::make_unique<Fat32DirEntry>(startCluster)),
      clusters_(std::move(clusters)),
      parser_(volume.Layout(), volume.Options()),
      guessedClusters_(clusters_ != nullptr),
      folderPath_(std::move(folderPath)),
      readOnce_(readOnce) {
  Init();
}

void Fat32DirIterator::Init() {
  if (startCluster_ != 0) {
    buffer_.assign(volume_.DataView().layout->GetClusterSize(), 0);
  } else {
    buffer_.assign(static_cast<size_t>(volume_.rootDirectorySectors()) * volume_.bytesPerSector(), 0);
    fixedRoot_ = volume_.fatType() != kFat32;
    startCluster_ = volume_.rootCluster();
  }
  // Built only now because the branch above may have replaced start cluster 0 with the volume's
  // root cluster.
  if (!clusters_) clusters_ = std::make_unique<Fat32ClusterIterator>(volume_, startCluster_);
  valid_ = ReadNextEntry() == ParserState::EntryReady;
}

bool Fat32DirIterator::LoadNextCluster() {
  const Fat32LayoutBase& layout = *volume_.DataView().layout;
  DiskReader& reader = *volume_.DataView().reader;
  if (fixedRoot_) {
    if (fixedRootLoaded_ || buffer_.empty()) return false;
    // Set before the read, so the fixed root is tried once, and the next call reports the end.
    fixedRootLoaded_ = true;
    uint64_t offset = static_cast<uint64_t>(volume_.firstRootDirectorySector()) * volume_.bytesPerSector();
    std::fill(buffer_.begin(), buffer_.end(), 0);
    if (reader.Read(offset, buffer_.data(), static_cast<uint32_t>(buffer_.size())) !=
        static_cast<int32_t>(buffer_.size())) {
      std::fputs("Unreadable root folder\n", stderr);
      return false;
    }
    heldCluster_ = 0;
    index_ = 0;
    entriesLeft_ = static_cast<uint32_t>(buffer_.size() / kDirEntrySize);
    return true;
  }
  if (clusters_->IsEnd()) return false;
  if (startCluster_ == 0) {
    std::fputs("Invalid filesystem type\n", stderr);
    return false;
  }
  if (buffer_.empty() || buffer_.size() != layout.GetClusterSize()) {
    std::fputs("Invalid directory buffer size\n", stderr);
    return false;
  }
  const uint32_t cluster = clusters_->GetCluster();
  const uint64_t offset = layout.ClusterToOffset(cluster);
  if (offset > layout.GetClusterCount() * layout.GetClusterSize()) {
    std::fprintf(stderr, "Invalid cluster %u", cluster);
    std::fputs("Invalid DirEntry cluster\n", stderr);
    return false;
  }
  // The claim comes before the read and stays even if a later check fails. With claims kept, it
  // also stops a chain that loops back onto its own clusters.
  if (readOnce_ && !readOnce_->Claim(cluster)) {
    std::fprintf(stderr, "Folder cluster %u was listed already\n", cluster);
    return false;
  }
  // A cluster that cannot be read ends the folder: parsing the previous
  // cluster's bytes again would report its entries twice.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  if (reader.Read(offset, buffer_.data(), static_cast<uint32_t>(buffer_.size())) !=
      static_cast<int32_t>(buffer_.size())) {
    std::fprintf(stderr, "Unreadable folder cluster %u\n", cluster);
    return false;
  }
  // A subfolder's first record is named "." padded with spaces to the 11-byte name field; the root
  // folder has no such record, so it is exempt.
  if (cluster == startCluster_ && startCluster_ != volume_.rootCluster() &&
      std::memcmp(buffer_.data(), ".          ", 11) != 0) {
    std::fputs("Invalid DirEntry\n", stderr);
    return false;
  }
  // Kept before the iterator moves on, since entry positions are computed from the cluster in the
  // buffer. A 4096-byte cluster gives 128 records of 32 bytes.
  heldCluster_ = clusters_->GetCluster();
  index_ = 0;
  entriesLeft_ = static_cast<uint32_t>(buffer_.size() / kDirEntrySize);
  clusters_->Next();
  return true;
}

ParserState Fat32DirIterator::ReadNextEntry() {
  const Fat32LayoutBase& layout = *volume_.DataView().layout;
  for (;;) {
    if (entriesLeft_ == 0 && !LoadNextCluster()) return ParserState::DirectoryEnd;
    std::unique_ptr<Fat32DirEntry> slot;
    const uint8_t* raw = buffer_.data() + index_;
    const uint64_t position = layout.ClusterToOffset(heldCluster_) + index_;
    ParserState state = parser_.Parse(position, raw, slot);
    if (state == ParserState::Invalid) {
      // The first cluster of a folder was checked to start with "."; later
      // clusters come from its FAT chain. A guessed continuation is not
      // known to hold entries at all.
      if (guessedClusters_ && heldCluster_ != startCluster_) return state;
      std::string reason;
      // Validates the record a second time just to get the reason as text.
      parser_.validateFat32DirEntry(raw, reason);
      ReportSkipped(position, reason);
    } else if (state == ParserState::EntryReady && slot) {
      if (const char* impossible = ImpossibleForVolume(*slot)) {
        ReportSkipped(slot->position, impossible);
        // Turns the refused entry into a skip: the loop continues and `current_` keeps the last
        // good entry.
        state = ParserState::NeedMore;
      } else {
        current_ = std::move(slot);
      }
    }
    // Moves on before returning, so the next call starts at the following record.
    index_ += kDirEntrySize;
    --entriesLeft_;
    if (state == ParserState::EntryReady || state == ParserState::DirectoryEnd) return state;
  }
}

const char* Fat32DirIterator::ImpossibleForVolume(const Fat32DirEntry& entry) const {
  // The validator measures against the boot sector's whole length and its
  // cluster count over all sectors; the data area is smaller than both.
  const uint64_t dataClusters = volume_.clusterCount();
  // Data clusters are numbered from 2: with 1000 of them the last is 1001, and 1002 is refused.
  // Cluster 0, as empty files have, passes.
  if (entry.firstCluster > dataClusters + 1) return "first cluster past the volume";
  if (entry.size > dataClusters * volume_.Layout().GetClusterSize()) return "larger than the volume";
  return nullptr;
}

void Fat32DirIterator::ReportSkipped(uint64_t position, const std::string& reason) {
  // Counted even for a folder without a path. Skips 1 to 16 get a line each, the 17th gets the
  // closing notice, and later ones are silent.
  ++skipped_;
  if (folderPath_.empty()) return;
  if (skipped_ <= kReportedSkipsPerFolder) {
    std::fprintf(stderr, "Skipped entry at byte %llu of folder %s: %s\n",
                 static_cast<unsigned long long>(position), folderPath_.c_str(), reason.c_str());
  } else if (skipped_ == kReportedSkipsPerFolder + 1) {
    std::fprintf(stderr, "Further damaged entries of folder %s are skipped without a line\n",
                 folderPath_.c_str());
  }
}

void Fat32DirIterator::Next() {
  if (!valid_) {
    std::fputs("Invalid Directory Iterator\n", stderr);
    return;
  }
  valid_ = ReadNextEntry() == ParserState::EntryReady;
}

bool Fat32DirIterator::IsEnd() const { return !valid_ || current_->SameAs(Fat32DirEntry::EndMarker()); }

}  // namespace qx
