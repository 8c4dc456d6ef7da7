/*
 * Turns one record message into VaultRecordFields, either straight from binary plist bytes without
 * building a document, or from a dictionary that already exists. On the first route the plist
 * reader calls a builder for each value, and the builder tracks its depth so that only keys of the
 * top dictionary, and integers directly inside the two run arrays, reach the fields. Both routes
 * start by clearing the caller's fields, so one object can be reused from record to record. A
 * value counts only when its presence mark is set; the number or text beside a cleared mark may be
 * left over.
 */
#include "protection/vault_record_fields.h"

#include <string_view>

#include "common/bplist/bplist.h"
#include "common/error/library_flavour.h"

namespace qx {
namespace {

enum class Key {
  Other,
  Path,
  Folder,
  File,
  Size,
  Time,
  Offsets,
  Extents,
  Overwritten,
  ContentCheck2,
  ContentCheck3
};

// The whole name must match, case included: "sFile" gives File, "sfile" or "sFile2" gives Other.
Key KeyOf(std::string_view name) {
  if (name == "sNsPath") return Key::Path;
  if (name == "sFolder") return Key::Folder;
  if (name == "sFile") return Key::File;
  if (name == "nSize") return Key::Size;
  if (name == "dtModf") return Key::Time;
  if (name == "rgOffsets") return Key::Offsets;
  if (name == "rgExtents") return Key::Extents;
  if (name == "fOverwritten") return Key::Overwritten;
  if (name == "nContentCheck2") return Key::ContentCheck2;
  if (name == "nContentCheck3") return Key::ContentCheck3;
  return Key::Other;
}

// Widens without sign extension: a one-byte 0xFF becomes 255, not UINT64_MAX. Any width other than
// 1, 2 or 4 reads eight bytes, so `value` must point to that many.
uint64_t Unsigned(const void* value, int width) {
  switch (width) {
    case 1:
      return *static_cast<const uint8_t*>(value);
    case 2:
      return *static_cast<const uint16_t*>(value);
    case 4:
      return *static_cast<const uint32_t*>(value);
    default:
      return *static_cast<const uint64_t*>(value);
  }
}

// What the document builder would place, reduced to the fields: every call
// inside the top dictionary replaces its key's field (or makes it absent when
// the value has another type); inside an array of runs, integers are kept
// until the first element of another type.
class FieldsBuilder final : public PlistBuilder {
 public:
  FieldsBuilder(VaultRecordFields& fields, ErrorState* state) : fields_(fields), state_(state) {}

  void beginDict(const char* name, size_t nameLength) override { begin(name, nameLength, false); }
  void beginArray(const char* name, size_t nameLength) override { begin(name, nameLength, true); }
  void endDict() override { end(); }
  void endArray() override { end(); }

  void addBool(const char* name, size_t nameLength, bool truth) override {
    // A true or false under another key is a wrong type there: on "nSize" it makes the size
    // absent, among the runs it ends them.
    if (!inRuns() && open_ == 1 && KeyOf({name, nameLength}) == Key::Overwritten) {
      fields_.overwritten = truth;
      return;
    }
    other(name, nameLength);
  }
  void addNumber(const char* name, size_t nameLength, int kind, const void* value, int width) override {
    if (kind != kInteger) return other(name, nameLength);
    const uint64_t number = Unsigned(value, width);
    if (inRuns()) {
      // Integers after the stop are dropped, not appended: 10, 20, "x", 30 gives the runs 10 and
      // 20. Skipping only the bad element would shift the later ones, and offsets and extents are
      // paired by index.
      if (!runsStopped_) runs_->push_back(number);
      return;
    }
    // Depth 1 is the top dictionary. An "nSize" inside a nested dictionary must not replace the
    // record's own.
    if (open_ != 1) return;
    switch (KeyOf({name, nameLength})) {
      case Key::Size:
        fields_.size = number;
        fields_.hasSize = true;
        break;
      case Key::Time:
        fields_.time = number;
        fields_.hasTime = true;
        break;
      case Key::ContentCheck2:
        fields_.contentCheck2 = number;
        fields_.hasContentCheck2 = true;
        break;
      case Key::ContentCheck3:
        fields_.contentCheck3 = number;
        fields_.hasContentCheck3 = true;
        break;
      default:
        other(name, nameLength);
    }
  }
  void addString(const char* name, size_t nameLength, const char* text, size_t length) override {
    if (inRuns()) {
      runsStopped_ = true;
      return;
    }
    if (open_ != 1) return;
    switch (KeyOf({name, nameLength})) {
      case Key::Path:
        // Copied with its length, so the text need not outlive the call and a zero byte does not
        // cut it short.
        fields_.path.assign(text, length);
        fields_.hasPath = true;
        break;
      case Key::Folder:
        fields_.folder.assign(text, length);
        fields_.hasFolder = true;
        break;
      case Key::File:
        fields_.file.assign(text, length);
        fields_.hasFile = true;
        break;
      default:
        other(name, nameLength);
    }
  }

  // Stays false when no container was ever begun, as with a body that is a lone number or string.
  bool built() const { return started_; }
  bool topIsDict() const { return topIsDict_; }
  bool overflowed() const { return overflowed_; }

 private:
  // The top dictionary is depth 1 and a run array in it depth 2. Inside a container nested in that
  // array the depth is 3 or more, so its integers are not taken for runs.
  bool inRuns() const { return runs_ && open_ == 2; }

  // The presence mark of a key's field; null for other keys.
  bool* presence(Key key) {
    switch (key) {
      case Key::Path:
        return &fields_.hasPath;
      case Key::Folder:
        return &fields_.hasFolder;
      case Key::File:
        return &fields_.hasFile;
      case Key::Size:
        return &fields_.hasSize;
      case Key::Time:
        return &fields_.hasTime;
      case Key::Offsets:
        return &fields_.hasOffsets;
      case Key::Extents:
        return &fields_.hasExtents;
      case Key::Overwritten:
        // This field has no separate mark: absent and false are the same, so a value of the wrong
        // type simply resets it to false.
        return &fields_.overwritten;
      case Key::ContentCheck2:
        return &fields_.hasContentCheck2;
      case Key::ContentCheck3:
        return &fields_.hasContentCheck3;
      case Key::Other:
        return nullptr;
    }
    return nullptr;
  }

  // A value of a type no field takes: its key's field becomes absent.
  void other(const char* name, size_t nameLength) {
    if (inRuns()) {
      runsStopped_ = true;
      return;
    }
    if (open_ != 1) return;
    // Only the mark is cleared. "nSize" 5 followed by a second "nSize" holding a string leaves
    // size at 5 with hasSize false.
    if (bool* present = presence(KeyOf({name, nameLength}))) *present = false;
  }

  void begin(const char* name, size_t nameLength, bool array) {
    if (open_ >= DocumentBuilder::kMaxFrames) {
      // The document builder's limit, with its failure.
      if (!overflowed_)
        setText__cause(state_, isServiceFlavour() ? kErrorUnspecified : 0, "Frames stack is overflowed.");
      overflowed_ = true;
      // Still counted, because end() takes one off for each container closed; otherwise the depth
      // would be too small for the values that follow.
      ++open_;
      return;
    }
    if (open_ == 0) {
      started_ = true;
      topIsDict_ = !array;
    } else if (inRuns()) {
      runsStopped_ = true;  // a container among the runs ends them
    } else if (open_ == 1) {
      const Key key = KeyOf({name, nameLength});
      if (array && (key == Key::Offsets || key == Key::Extents)) {
        *presence(key) = true;
        runs_ = key == Key::Offsets ? &fields_.offsets : &fields_.extents;
        // A repeated key starts its list afresh, so the last array wins instead of being joined to
        // the earlier one. The stop mark is reset too, or a stop in "rgOffsets" would leave
        // "rgExtents" empty.
        runs_->clear();
        runsStopped_ = false;
      } else {
        // A dictionary under a run key also comes here: the key becomes absent and runs_ stays
        // null, so the integers inside are ignored.
        other(name, nameLength);
      }
    }
    ++open_;
  }

  void end() {
    if (open_ > 0) --open_;
    // Closing the run array brings the depth from 2 to 1 and ends the collecting. Closing a
    // container nested in it goes from 3 to 2 and keeps runs_, so the rest of the array is still
    // recognised and dropped.
    if (open_ < 2) runs_ = nullptr;
  }

  VaultRecordFields& fields_;
  ErrorState* state_;
  int open_ = 0;  // containers begun and not ended
  bool started_ = false;
  bool topIsDict_ = false;
  bool overflowed_ = false;
  std::vector<uint64_t>* runs_ = nullptr;  // the array of runs being read
  bool runsStopped_ = false;
};

// The type is checked before reading, so that only the two integer types count, as in the builder;
// 8 is the size of `out` in bytes.
bool ReadU64(const Value* dict, std::string_view key, uint64_t* out) {
  const Value* value = retrieveChild__value(dict, key.data(), key.size());
  return value && (value->type == ValueType::Int || value->type == ValueType::Int64) &&
         readInt__value(value, out, 8);
}

bool ReadText(const Value* dict, std::string_view key, std::string* out) {
  std::string_view text;
  if (!retrieveString__value(dict, key, &text)) return false;
  out->assign(text);
  return true;
}

// Appends to `out`, which the caller has cleared. The loop ends at the first index without an
// element or at the first element that is not an integer, and what was read until then stands. An
// empty array is therefore present with no runs, while a missing key or another type gives false.
bool ReadRuns(const Value* dict, std::string_view key, std::vector<uint64_t>* out) {
  Value* array = nullptr;
  if (!retrieveDict__value(dict, key, &array) || !isArray__value(array)) return false;
  for (uint32_t i = 0;; ++i) {
    Value* element = nullptr;
    uint64_t number = 0;
    if (!retrieveChildAt__value(array, i, &element) ||
        (element->type != ValueType::Int && element->type != ValueType::Int64) ||
        !readInt__value(element, &number, 8))
      return true;
    out->push_back(number);
  }
}

}  // namespace

// The vectors keep their capacity, so reusing one object saves allocations for the runs of later
// records.
void VaultRecordFields::clear() {
  path.clear();
  folder.clear();
  file.clear();
  offsets.clear();
  extents.clear();
  size = time = contentCheck2 = contentCheck3 = 0;
  hasPath = hasFolder = hasFile = hasSize = hasTime = hasOffsets = hasExtents = overwritten =
      hasContentCheck2 = hasContentCheck3 = false;
}

// On failure the fields are left empty, never half filled. `state` may be null.
bool readVaultRecordFields(const void* body, size_t size, VaultRecordFields* fields, ErrorState* state) {
  fields->clear();
  if (size == 0) return true;  // an empty dictionary
  ErrorState local;
  ErrorState* target = state ? state : &local;
  FieldsBuilder builder(*fields, target);
  const bool read = readDocument__bplist(body, size, builder, target);
  // The builder's calls return nothing, so it cannot stop the reader when nesting goes too deep;
  // its own verdict has to be asked for after a successful read.
  if (read && builder.built() && builder.topIsDict() && !builder.overflowed()) return true;
  fields->clear();
  // A cause is written here only when the read itself succeeded. After a failed read the reader's
  // state is left alone, and for a top dictionary nested too deeply the builder has already set
  // the cause.
  if (read && !builder.built())
    setText__cause(target, kErrorMisuse, "Binary plist is corrupted.");
  else if (read && !builder.topIsDict())
    setText__cause(target, kErrorMisuse, "The message body is not a dictionary.");
  return false;
}

// A null dictionary gives empty fields, which later count as a record without a name.
void collectVaultRecordFields(const Value* dict, VaultRecordFields* fields) {
  fields->clear();
  if (!dict) return;
  fields->hasPath = ReadText(dict, "sNsPath", &fields->path);
  fields->hasFolder = ReadText(dict, "sFolder", &fields->folder);
  fields->hasFile = ReadText(dict, "sFile", &fields->file);
  fields->hasSize = ReadU64(dict, "nSize", &fields->size);
  fields->hasTime = ReadU64(dict, "dtModf", &fields->time);
  fields->hasContentCheck2 = ReadU64(dict, "nContentCheck2", &fields->contentCheck2);
  fields->hasContentCheck3 = ReadU64(dict, "nContentCheck3", &fields->contentCheck3);
  fields->hasOffsets = ReadRuns(dict, "rgOffsets", &fields->offsets);
  fields->hasExtents = ReadRuns(dict, "rgExtents", &fields->extents);
  // 12 is the length of the key. The mark becomes true only for a boolean that was read and is
  // true; a number 1 does not count.
  const Value* overwritten = retrieveChild__value(dict, "fOverwritten", 12);
  bool truth = false;
  fields->overwritten =
      overwritten && overwritten->type == ValueType::Bool && readBool__value(overwritten, &truth) && truth;
}

}  // namespace qx
