/*
 * Turns live and dead records into the byte strings stored as database keys and values, and back
 * again. Encoding goes through FieldWriter and decoding through FieldReader, field by field in the
 * same order, so a change to one side needs the same change on the other. Both take a flag that
 * reverses the bytes of every number, and the key comparison has a variant for each byte order.
 * The flat form of a dead record shares its field layout with the database value but uses host
 * order and omits the content check.
 */
#include "service/store/records.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/byte_order.h"
#include "service/store/record_text.h"

namespace qx::service {

namespace {

// Appends to the vector and never clears it, so callers that need a fresh buffer clear it first.
class FieldWriter {
 public:
  FieldWriter(std::vector<uint8_t>* out, bool swapped) : out_(out), swapped_(swapped) {}
  template <typename T>
  void Put(T value) {
    if (swapped_) value = ReverseBytes(value);
    const size_t at = out_->size();
    out_->resize(at + sizeof value);
    StoreHost(out_->data() + at, value);
  }
  void PutText(std::string_view text) {
    Put<uint32_t>(static_cast<uint32_t>(text.size()));
    out_->insert(out_->end(), text.begin(), text.end());
  }

 private:
  std::vector<uint8_t>* out_;
  bool swapped_;
};

// Reads fields from the given position on. After a failed read the output may be partly filled and
// the position may have moved, so callers give up on the whole record.
class FieldReader {
 public:
  FieldReader(RecordBytes bytes, bool swapped, size_t position = 0)
      : bytes_(bytes), swapped_(swapped), position_(position) {}
  template <typename T>
  bool Get(T* value) {
    // With the position past the end the subtraction wraps to a huge number and passes the first
    // test; the second test catches that case.
    if (bytes_.size() - position_ < sizeof(T) || position_ > bytes_.size()) return false;
    *value = LoadHost<T>(bytes_.data() + position_);
    if (swapped_) *value = ReverseBytes(*value);
    position_ += sizeof(T);
    return true;
  }
  bool GetText(std::string* text) {
    uint32_t length = 0;
    // A successful Get leaves the position within the bytes, so this subtraction can't wrap.
    // Comparing against what remains also avoids overflow from adding an untrue length to the
    // position.
    if (!Get(&length) || bytes_.size() - position_ < length) return false;
    text->assign(reinterpret_cast<const char*>(bytes_.data() + position_), length);
    position_ += length;
    return true;
  }
  // Runs whose count was checked against the bytes there are: no allocation
  // from an unchecked count.
  bool GetRuns(uint32_t count, std::vector<Run>* runs) {
    // A run takes two 8-byte numbers. With 40 bytes left, 40 / 16 = 2, so a count of 3 is refused.
    // Once this passes, the Get calls below can't fail and their results are ignored.
    if ((bytes_.size() - position_) / 16 < count) return false;
    runs->resize(count);
    for (Run& run : *runs) {
      Get(&run.start);
      Get(&run.length);
    }
    return true;
  }
  size_t position() const { return position_; }
  // A content check after the runs, when the rest of the bytes begin with a
  // whole one of a kind this build computes.
  std::optional<KindedContentCheck> GetContentCheck() {
    uint32_t tag = 0, kind = 0;
    uint64_t check = 0;
    // Nothing here is an error: a record that ends after its runs, or goes on with something
    // unrecognised, still decodes, just without a check.
    if (!Get(&tag) || tag != kContentCheckTag || !Get(&kind) || !IsKnownContentCheckKind(kind) ||
        !Get(&check))
      return std::nullopt;
    return KindedContentCheck{kind, check};
  }

 private:
  RecordBytes bytes_;
  bool swapped_;
  size_t position_;
};

bool FitsU32(size_t n) { return n <= std::numeric_limits<uint32_t>::max(); }

// Always returns false, so a caller can report and return in one statement.
bool FailSize(ErrorState* state, const char* writer) {
  setFormatted__cause(state, kErrorMisuse, "Incorrect size in %s.", writer);
  return false;
}

bool FailText(ErrorState* state, ErrorCode code, const char* text) {
  setText__cause(state, code, text);
  return false;
}

// Writes 16 bytes, or none at all when there is no check; the reader tells the two apart by the
// tag.
void PutContentCheck(FieldWriter& writer, const std::optional<KindedContentCheck>& check) {
  if (!check) return;
  writer.Put<uint32_t>(kContentCheckTag);
  writer.Put<uint32_t>(check->kind);
  writer.Put<uint64_t>(check->value);
}

// The fields a dead record's value and its flat form share: folder, name,
// size, deletion time, then the runs.
void PutDeadRecordFields(FieldWriter& writer, const DeadRecord& record) {
  writer.PutText(record.folder);
  writer.PutText(record.name);
  writer.Put<uint64_t>(record.size);
  writer.Put<uint32_t>(record.deletion_time);
  writer.Put<uint32_t>(static_cast<uint32_t>(record.runs.size()));
  for (const Run& run : record.runs) {
    writer.Put<uint64_t>(run.start);
    writer.Put<uint64_t>(run.length);
  }
}

}  // namespace

// Returns null for an empty list or one made of holes only. The pointer refers into the vector and
// is valid only while that is unchanged.
const Run* FirstDataRun(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (!run.is_hole()) return &run;
  }
  return nullptr;
}

// Each text follows its own 4-byte length, so folder "/a" and name "b" take 4 + 2 + 4 + 1 = 11
// bytes. On failure the output keeps its old content, because the sizes are checked before the
// clear.
bool EncodeLiveKey(const LiveKey& key, bool swapped, std::vector<uint8_t>* out, ErrorState* state) {
  if (!FitsU32(key.folder.size()) || !FitsU32(key.name.size()))
    return FailSize(state, "placeLiveKey__metadb_blob");
  out->clear();
  out->reserve(8 + key.folder.size() + key.name.size());
  FieldWriter writer(out, swapped);
  writer.PutText(key.folder);
  writer.PutText(key.name);
  return true;
}

bool EncodeLiveRecord(const LiveRecord& record, bool swapped, std::vector<uint8_t>* out, ErrorState* state) {
  if (!FitsU32(record.runs.size())) return FailSize(state, "placeLive__metadb_blob");
  out->clear();
  // 20 bytes of fixed fields plus 16 for an optional content check.
  out->reserve(36 + 16 * record.runs.size());
  FieldWriter writer(out, swapped);
  writer.Put<uint32_t>(record.kind);
  writer.Put<uint64_t>(record.size);
  writer.Put<uint32_t>(record.modification_time);
  writer.Put<uint32_t>(static_cast<uint32_t>(record.runs.size()));
  for (const Run& run : record.runs) {
    writer.Put<uint64_t>(run.start);
    writer.Put<uint64_t>(run.length);
  }
  PutContentCheck(writer, record.content_check);
  return true;
}

// The key is the start of the first run that isn't a hole, so a record without such a run can't be
// encoded. Two records whose data begins at the same place get equal keys.
bool EncodeDeadRecord(const DeadRecord& record, bool swapped, std::vector<uint8_t>* key,
                      std::vector<uint8_t>* value, ErrorState* state) {
  const Run* first = FirstDataRun(record.runs);
  if (first == nullptr || !FitsU32(record.runs.size()) || !FitsU32(record.folder.size()) ||
      !FitsU32(record.name.size())) {
    return FailSize(state, "placeDead__metadb_blob");
  }
  key->clear();
  FieldWriter(key, swapped).Put<uint64_t>(first->start);
  value->clear();
  value->reserve(40 + record.folder.size() + record.name.size() + 16 * record.runs.size());
  FieldWriter writer(value, swapped);
  PutDeadRecordFields(writer, record);
  PutContentCheck(writer, record.content_check);
  return true;
}

bool DecodeLiveKey(RecordBytes bytes, bool swapped, LiveKey* key, ErrorState* state) {
  FieldReader reader(bytes, swapped);
  if (!reader.GetText(&key->folder) || !reader.GetText(&key->name)) {
    return FailText(state, kErrorUnspecified, kTextBadLiveRecord);
  }
  return true;
}

bool DecodeLiveRecord(RecordBytes bytes, bool swapped, LiveRecord* record, ErrorState* state) {
  FieldReader reader(bytes, swapped);
  uint32_t kind = 0, count = 0;
  if (!reader.Get(&kind) || !reader.Get(&record->size) || !reader.Get(&record->modification_time) ||
      !reader.Get(&count) || !reader.GetRuns(count, &record->runs)) {
    return FailText(state, kErrorUnspecified, kTextBadLiveRecord);
  }
  // Only the low byte counts: a stored 0x102 reads as kind 2.
  record->kind = kind & 0xFF;
  record->content_check = reader.GetContentCheck();
  return true;
}

bool DecodeDeadRecord(RecordBytes key, RecordBytes value, bool swapped, DeadRecord* record,
                      ErrorState* state) {
  FieldReader reader(value, swapped);
  uint32_t count = 0;
  uint64_t first_start = 0;
  // The key is only checked for holding 8 bytes; all fields come from the value. A count of zero
  // is refused, matching the encoder, which needs at least one data run.
  if (!FieldReader(key, swapped).Get(&first_start) || !reader.GetText(&record->folder) ||
      !reader.GetText(&record->name) || !reader.Get(&record->size) || !reader.Get(&record->deletion_time) ||
      !reader.Get(&count) || count == 0 || !reader.GetRuns(count, &record->runs)) {
    return FailText(state, kErrorUnspecified, kTextBadDeadRecord);
  }
  record->content_check = reader.GetContentCheck();
  return true;
}

namespace {

// Orders by folder, then by name, bytewise, with a shorter text before a longer one it begins.
// Comparing the raw keys would put the length prefixes first and sort "b" before "aa". Since the
// folder decides first, the direct children of one folder are neighbours: all of "/a" comes before
// anything in "/a/b".
template <bool kSwapped>
int CompareLive(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t pa = 0, pb = 0;
  for (int part = 0; part < 2; ++part) {
    auto take = [](std::span<const uint8_t> key, size_t* position) {
      uint32_t length = 0;
      // A key cut short still gets a defined place: a missing length reads as an empty text, and a
      // length beyond the end is clamped to the bytes there are. The position thus never passes
      // the end.
      if (key.size() - *position >= 4) {
        length = LoadHost<uint32_t>(key.data() + *position);
        if (kSwapped) length = ReverseBytes<uint32_t>(length);
        *position += 4;
      } else {
        *position = key.size();
      }
      const size_t available = std::min<size_t>(length, key.size() - *position);
      std::span<const uint8_t> text = key.subspan(*position, available);
      *position += available;
      return text;
    };
    std::span<const uint8_t> ta = take(a, &pa);
    std::span<const uint8_t> tb = take(b, &pb);
    const size_t common = std::min(ta.size(), tb.size());
    // An empty span may hold a null pointer, which memcmp must not be given even for zero bytes.
    if (common > 0) {
      const int c = std::memcmp(ta.data(), tb.data(), common);
      if (c != 0) return c;
    }
    if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
  }
  return 0;
}

}  // namespace

int CompareLiveKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return CompareLive<false>(a, b);
}
int CompareLiveKeysSwapped(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return CompareLive<true>(a, b);
}

// Adds to the end of the buffer, so several records can be packed one after another and read back
// by position.
void AppendFlatDeadRecord(const DeadRecord& record, std::vector<uint8_t>* out) {
  FieldWriter writer(out, false);
  PutDeadRecordFields(writer, record);
}

bool ReadFlatDeadRecord(RecordBytes bytes, size_t* position, DeadRecord* record, ErrorState* state) {
  // Checked before the reader is built. A position exactly at the end passes here but fails at the
  // first field, so callers must stop there themselves.
  if (*position > bytes.size()) return FailText(state, kErrorMisuse, kTextBrokenSerialization);
  FieldReader reader(bytes, false, *position);
  uint32_t count = 0;
  if (!reader.GetText(&record->folder) || !reader.GetText(&record->name) || !reader.Get(&record->size) ||
      !reader.Get(&record->deletion_time) || !reader.Get(&count) || !reader.GetRuns(count, &record->runs)) {
    return FailText(state, kErrorMisuse, kTextBrokenSerialization);
  }
  // Clears a check left over when the caller reuses the record. The position advances only on
  // success, to the start of the next record.
  record->content_check.reset();
  *position = reader.position();
  return true;
}

// "\dir\sub\f.txt" gives folder "/dir/sub" and name "f.txt", "dir/f" gives "/dir" and "f", and
// "/f" gives "/" and "f". A path without any separator leaves the folder empty.
LiveKey SplitRecordPath(std::string_view input) {
  std::string path(input);
  std::replace(path.begin(), path.end(), '\\', '/');
  // Drops one trailing slash, so "/dir/" names the entry "dir" in the root. The length test keeps
  // "/" whole, which then yields folder "/" and an empty name.
  if (path.size() > 2 && path.back() == '/') path.pop_back();
  LiveKey key;
  const size_t last = path.rfind('/');
  if (last == std::string::npos) {
    key.name = path;
  } else if (last == 0) {
    key.folder = "/";
    key.name = path.substr(1);
  } else {
    key.folder = path.substr(0, last);
    if (key.folder.front() != '/') key.folder.insert(key.folder.begin(), '/');
    key.name = path.substr(last + 1);
  }
  return key;
}

// Converts unit by unit, so the key's bytes match names stored in the records' own form of UTF-8.
LiveKey SplitRecordPath(std::u16string_view path) { return SplitRecordPath(Utf16ToRecordUtf8(path)); }

}  // namespace qx::service
