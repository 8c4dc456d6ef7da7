/*
 * Walks raw directory entries in disk order and hands the results to a listener. Parse cuts the
 * bytes into 32-byte slots; ParseOne validates a slot, gathers long-name slots into one run in
 * `longName_`, and at the next short entry joins the run's name to it or falls back on the short
 * name. A long name lies on disk last part first, so the buffer fills from its end towards its
 * start. The run and the dot clusters outlive a call, so slots must arrive in disk order; an end
 * mark or an invalid entry resets both.
 */
#include "storage/fat/fat_dir_parser.h"

#include "common/byte_order.h"

namespace qx {
namespace {

constexpr uint32_t kCharsPerLfnEntry = 13;
constexpr uint8_t kLastLfnEntry = 0x40;
// Twenty parts of 13 characters make 260, enough for the 255 that a long name may have.
constexpr uint8_t kMaxLfnEntries = 20;

bool InInvalidNameSet(uint8_t b) {
  return b < 0x20 || b == 0x22 || (b >= 0x2A && b <= 0x2C) || b == 0x2F || (b >= 0x3A && b <= 0x3F) ||
         (b >= 0x5B && b <= 0x5D) || b == 0x7C;
}

// The 13 UTF-16 characters of a long-name entry: 5 at 1, 6 at 14, 2 at 28.
void CopyLfnCharacters(const uint8_t* entry, char16_t* out) {
  static constexpr int kOffsets[kCharsPerLfnEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (uint32_t i = 0; i < kCharsPerLfnEntry; ++i) out[i] = static_cast<char16_t>(LoadLe16(entry + kOffsets[i]));
}

// Whether a long-name slot holds a 0x0000 character, which ends a name.
bool HoldsNameEnd(const uint8_t* entry) {
  char16_t characters[kCharsPerLfnEntry];
  CopyLfnCharacters(entry, characters);
  for (char16_t c : characters)
    if (c == u'\0') return true;
  return false;
}

// A free entry and a zero date or time: date below 0x200 with day and month 0,
// time below 0x800 with seconds and minutes 0.
bool IsZeroDate(uint16_t date) { return date < 0x200 && (date & 0x1F) == 0 && ((date >> 5) & 0x0F) == 0; }
bool IsZeroTime(uint16_t time) { return time < 0x800 && (time & 0x1F) == 0 && ((time >> 5) & 0x3F) == 0; }

// Bridges the one-entry parse to a slot: keeps what OnDirEntry or
// OnVolumeLabel hands over and ignores the rest.
class DirEntryListener : public Fat32DirEntryListener {
 public:
  explicit DirEntryListener(std::unique_ptr<Fat32DirEntry>& slot) : slot_(slot) {}
  void OnDirEntry(uint64_t, std::unique_ptr<Fat32DirEntry> entry) override { slot_ = std::move(entry); }
  void OnVolumeLabel(uint64_t, std::unique_ptr<Fat32DirEntry> entry) override { slot_ = std::move(entry); }
  void OnDotEntries(uint32_t, uint64_t, uint32_t, uint64_t) override {}
  void OnInvalidEntry(uint64_t, uint32_t, uint32_t) override {}
  void OnDirectoryEnd(uint64_t, uint32_t, uint32_t) override {}

 private:
  std::unique_ptr<Fat32DirEntry>& slot_;
};

}  // namespace

bool validateShortName(const uint8_t* e, std::string& reason) {
  // 0x05 stands for a real 0xE5, and a leading dot is let through for the "." and ".." entries.
  if (e[0] != 0x05 && e[0] != '.') {
    if (InInvalidNameSet(e[0])) {
      reason = "name[0] is invalid";
      return false;
    }
  }
  if (e[0] == 0x20) {
    reason = "name[0] has 0x20";
    return false;
  }
  if (e[1] == '.') {
    if (e[0] != '.') {
      reason = "name[1] is .";
      return false;
    }
  } else if (InInvalidNameSet(e[1])) {
    reason = "name[1] is invalid";
    return false;
  }
  for (int i = 2; i < 8; ++i) {
    if (InInvalidNameSet(e[i]) || e[i] == '.') {
      reason = "name is invalid";
      return false;
    }
  }
  for (int i = 8; i < 11; ++i) {
    if (InInvalidNameSet(e[i]) || e[i] == '.') {
      reason = "ext is invalid";
      return false;
    }
  }
  // A label is free text over all 11 bytes, so blanks inside it, as in MY DISK, are allowed. Its
  // characters have passed the same checks as other names.
  if (e[11] & kAttrVolumeLabel) return true;
  // Bytes 7 and 8 form no pair, because a padded base name may be followed by an extension. Byte 0
  // needs none: a blank there has been refused above.
  static constexpr int kPairs[][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {9, 10}};
  for (const auto& pair : kPairs) {
    if (e[pair[0]] == ' ' && e[pair[1]] != ' ') {
      reason = "space before non-space";
      return false;
    }
  }
  return true;
}

Fat32DirEntryParser::Fat32DirEntryParser(const Fat32LayoutBase& layout, const Fat32NamingOptions& options)
    : layout_(layout), options_(options) {}

bool Fat32DirEntryParser::validateFat32DirEntry(const uint8_t* e, std::string& reason) const {
  const uint8_t attributes = e[11];
  if (attributes == kAttrLongName) {
    // Clearing bit 0x40, the flag of a name's last part, leaves the part number: 0x43 becomes 3. A
    // deleted slot has lost its number to the mark, so it passes without further checks.
    if (e[0] == kDeletedMark || ((e[0] & 0xBF) <= kMaxLfnEntries && LoadLe16(e + 26) == 0)) return true;
    reason = "invalid LFN entry";
    return false;
  }
  const uint32_t cluster = RawFirstCluster(e);
  const uint32_t masked = cluster & 0x0FFFFFFF;
  const bool freeCluster = masked == 0;
  // Masked values from 0x0FFFFFF8 up are end-of-chain marks and cannot start a file. The limit
  // check below compares the unmasked number instead.
  const bool endOfChain = masked > 0x0FFFFFF7;
  const uint32_t size = LoadLe32(e + 28);
  const bool folderOrLabel = (attributes & (kAttrDirectory | kAttrVolumeLabel)) != 0;
  if (endOfChain) {
    reason = "last cluster";
    return false;
  }
  if (cluster > layout_.GetMaxCluster()) {
    reason = "invalid start cluster";
    return false;
  }
  // Of the numbers below 2 just 1 gets this far, since 0 counts as a free cluster.
  if (!freeCluster && cluster < 2 && !folderOrLabel) {
    reason = "invalid start cluster";
    return false;
  }
  // A live entry without a cluster has no data, so its size must be 0. A deleted entry may still
  // carry a size although its cluster number is gone.
  if (freeCluster && e[0] != kDeletedMark && size != 0) {
    reason = "non-zero size and NULL starting cluster";
    return false;
  }
  if (size > layout_.GetLength()) {
    reason = "invalid file size";
    return false;
  }
  if (!folderOrLabel && !freeCluster && size == 0) {
    reason = "Zero size and not NULL starting cluster";
    return false;
  }
  if (!validateShortName(e, reason)) return false;
  if (IsZeroDate(LoadLe16(e + 16)) && IsZeroTime(LoadLe16(e + 14))) {
    if (e[13] != 0) {
      reason = "msec is not zero for the zero CreationTime";
      return false;
    }
    if (IsZeroDate(LoadLe16(e + 24)) && IsZeroTime(LoadLe16(e + 22)) && LoadLe16(e + 18) == 0 &&
        cluster == 0 && size == 0) {
      reason = "all dirEntry values zero";
      return false;
    }
  }
  if (attributes == 0x3F) {
    reason = "all attributes";
    return false;
  }
  if (attributes & kAttrVolumeLabel) {
    if (attributes & (kAttrReadOnly | kAttrDirectory)) {
      reason = "too many attributes";
      return false;
    }
    if (size != 0) {
      reason = "size should be 0 for volume label";
      return false;
    }
  }
  return true;
}

void Fat32DirEntryParser::ClearLongName() { longName_ = LongNameState{}; }

void Fat32DirEntryParser::ResetDotData() {
  folderCluster_ = kNoCluster;
  parentCluster_ = kNoCluster;
  dotPosition_ = 0;
  dotDotPosition_ = 0;
}

// Adds the next slot to the active run, or returns false before changing anything, so that the
// caller can try the slot as a new start. `expectedSequence` holds the number accepted last: after
// 0x43 has started a run it is 3, and the next slot must carry 2.
bool Fat32DirEntryParser::ContinueRun(const uint8_t* e) {
  LongNameState& run = longName_;
  if (run.deleted) {
    // Every slot of a deleted name starts with 0xE5: a live slot after them
    // begins another name. Only a name's last part, which comes first on
    // disk, holds its 0x0000 end: with the sequence numbers gone, such a slot
    // begins another deleted name rather than continuing this one.
    if (e[0] != kDeletedMark || HoldsNameEnd(e)) return false;
  }
  if (!run.deleted) {
    const uint8_t sequence = e[0];
    if ((sequence & kLastLfnEntry) || sequence == 0 || sequence != static_cast<uint8_t>(run.expectedSequence - 1))
      return false;
  }
  if (e[13] != run.checksum || LoadLe16(e + 26) != 0) return false;
  // There must be room for 13 more characters in front of the part stored last, or the copy would
  // begin before the buffer.
  if (run.fillPosition == 0 || run.fillPosition % kCharsPerLfnEntry != 0) return false;
  if (run.buffer.size() < run.fillPosition) return false;
  run.fillPosition -= kCharsPerLfnEntry;
  CopyLfnCharacters(e, run.buffer.data() + run.fillPosition);
  run.expectedSequence = e[0];
  return true;
}

// Sizes the buffer from the first slot, which holds the name's last part. A live 0x42 gives 26
// characters with this part at 13; a deleted slot has no number left, so it gets all 260 with the
// part at 247. The run becomes active only if the text after an end mark is pure padding.
void Fat32DirEntryParser::StartRun(const uint8_t* e, uint64_t position) {
  LongNameState& run = longName_;
  const bool deleted = e[0] == kDeletedMark;
  const uint8_t count = deleted ? kMaxLfnEntries : static_cast<uint8_t>(e[0] & 0xBF);
  run = LongNameState{};
  run.position = position;
  run.deleted = deleted;
  if (count == 0) return;
  run.buffer.assign(static_cast<size_t>(count) * kCharsPerLfnEntry, u'\0');
  run.fillPosition = count * kCharsPerLfnEntry - kCharsPerLfnEntry;
  CopyLfnCharacters(e, run.buffer.data() + run.fillPosition);
  // The last part of a name ends with 0x0000 and is padded with 0xFFFF.
  run.nameLength = static_cast<uint32_t>(run.buffer.size());
  for (uint32_t i = run.fillPosition; i < run.buffer.size(); ++i) {
    if (run.buffer[i] == u'\0') {
      run.nameLength = i;
      for (uint32_t j = i + 1; j < run.buffer.size(); ++j)
        if (run.buffer[j] != u'\xFFFF') return;  // not a name's last part: no run
      break;
    }
  }
  run.active = true;
  run.checksum = e[13];
  run.expectedSequence = count;
}

// False makes ParseOne discard what has been gathered. True also covers a slot that is passed over
// while no run is active.
bool Fat32DirEntryParser::accumulateLfnEntry(const uint8_t* e, uint64_t position) {
  LongNameState& run = longName_;
  bool dropped = false;
  if (run.active) {
    if (!ContinueRun(e)) {
      run.active = false;
      dropped = true;
    }
  }
  if (!run.active) {
    // The entry that broke a run may itself begin the next name (leftover
    // slots of an old name followed by a new one): look at it again as a start.
    const bool canStart = (e[0] == kDeletedMark || ((e[0] & kLastLfnEntry) && (e[0] & 0xBF) <= kMaxLfnEntries)) &&
                          LoadLe16(e + 26) == 0;
    if (!canStart) return !dropped;
    StartRun(e, position);
    if (run.buffer.empty()) return false;  // a count of 0 ends the run
    if (!run.active) return true;
  }
  if (run.fillPosition != 0) return true;
  if (run.expectedSequence != 1) {
    run.active = false;
    return false;
  }
  run.complete = true;
  // Cuts the end mark and the padding: a name of 15 characters takes two slots, so 26 characters
  // shrink to 15.
  run.buffer.resize(run.nameLength);
  return true;
}

ParserState Fat32DirEntryParser::ParseOne(uint64_t p, const uint8_t* e, Fat32DirEntryListener& listener,
                                          bool singleEntry) {
  if (e[0] == 0x00) {
    // The listener needs the folder's clusters, so it is called before they are reset. The next
    // slot fed in may belong to another folder.
    listener.OnDirectoryEnd(p, folderCluster_, parentCluster_);
    if (!longName_.buffer.empty()) ClearLongName();
    ResetDotData();
    return ParserState::DirectoryEnd;
  }
  std::string reason;
  if (!validateFat32DirEntry(e, reason)) {
    listener.OnInvalidEntry(p, folderCluster_, parentCluster_);
    if (!longName_.buffer.empty()) ClearLongName();
    ResetDotData();
    return ParserState::Invalid;
  }
  const uint8_t attributes = e[11];
  if (attributes == kAttrLongName) {
    if (!accumulateLfnEntry(e, p) && !longName_.buffer.empty()) ClearLongName();
    return ParserState::NeedMore;
  }
  const bool deleted = e[0] == kDeletedMark;
  // A deleted label does not go this way: it is handled below and reaches OnDirEntry with its
  // `label` flag set.
  if (!deleted && (attributes & kAttrVolumeLabel)) {
    std::string labelName = makeShortName(e);
    // `labelSeen_` is not cleared by ResetDotData, so only the first label a parser meets sets the
    // clusters. Entries after it carry folder 0 until dot entries or a reset change that.
    if (!labelSeen_) {
      labelSeen_ = true;  // the label lies in the root folder
      folderCluster_ = 0;
      parentCluster_ = 0;
    }
    auto entry = std::make_unique<Fat32DirEntry>(p, e, labelName, std::u16string_view{}, folderCluster_,
                                                 parentCluster_, options_);
    listener.OnVolumeLabel(p, std::move(entry));
    return ParserState::NeedMore;
  }

  std::string shortName = makeShortName(e);
  std::u16string longName;
  uint64_t position = p;
  const LongNameState& run = longName_;
  // The deletion mark has overwritten a byte that the checksum covers, so the run cannot be
  // matched against it. The name lies between `fillPosition` and `nameLength`: 15 characters in
  // two slots occupy 234 to 248 of the 260.
  if (deleted) {
    if (run.active && run.deleted && run.nameLength >= run.fillPosition) {
      longName = run.buffer.substr(run.fillPosition, run.nameLength - run.fillPosition);
      position = run.position;
    }
  } else if (run.active && run.complete && run.checksum == ShortNameChecksum(e)) {
    // A live name whose checksum does not match this short entry belongs to
    // some other entry: the short name is used instead.
    longName = run.buffer;
    position = run.position;
  }
  // `run` refers to `longName_`, so clearing must wait until name and position are copied. Without
  // it the old name could attach to a later entry.
  if (!longName_.buffer.empty()) ClearLongName();

  if (shortName == ".") {
    folderCluster_ = RawFirstCluster(e);
    dotPosition_ = p;
    return ParserState::NeedMore;
  }
  if (shortName == "..") {
    parentCluster_ = RawFirstCluster(e);
    dotDotPosition_ = p;
    // Both dot entries are reported together here, because "." comes first on disk and its values
    // were kept. Neither is passed on as a folder entry.
    listener.OnDotEntries(folderCluster_, dotPosition_, parentCluster_, dotDotPosition_);
    return ParserState::NeedMore;
  }
  auto entry = std::make_unique<Fat32DirEntry>(position, e, shortName, longName, folderCluster_,
                                               parentCluster_, options_);
  listener.OnDirEntry(position, std::move(entry));
  return singleEntry ? ParserState::EntryReady : ParserState::NeedMore;
}

ParserState Fat32DirEntryParser::Parse(uint64_t position, const uint8_t* bytes, uint32_t length,
                                       Fat32DirEntryListener& listener) {
  // A buffer of exactly 32 bytes selects single-entry mode, where a file or folder returns
  // EntryReady. With longer buffers records go to the listener and the loop runs on; a tail under
  // 32 bytes is ignored.
  const bool singleEntry = length == kDirEntrySize;
  for (uint32_t k = 0; k + kDirEntrySize <= length; k += kDirEntrySize) {
    ParserState state = ParseOne(position + k, bytes + k, listener, singleEntry);
    if (state == ParserState::DirectoryEnd || state == ParserState::Invalid || state == ParserState::EntryReady)
      return state;
  }
  return ParserState::NeedMore;
}

ParserState Fat32DirEntryParser::Parse(uint64_t position, const uint8_t* entry,
                                       std::unique_ptr<Fat32DirEntry>& slot) {
  // `slot` keeps its old content when the entry yields no record. A label fills it but still
  // returns NeedMore, so the state alone does not tell whether a record came.
  DirEntryListener listener(slot);
  return Parse(position, entry, kDirEntrySize, listener);
}

}  // namespace qx
