/*
 * Converts a volume's protection settings between the "mdata" dictionary, with UTF-8 texts, and
 * arrays of CVarObj, with UTF-16 texts. Writing drops empty patterns and closes the gaps; reading
 * stops at the first unusable element. Both directions keep each pattern and its flag at the same
 * index, which is all that ties the two together.
 */
#include "protection/volume_conf.h"

#include "platform/text/text_codec.h"

namespace qx {

bool serializeVolumeConf(Value* root, uint8_t isActive, const std::vector<CVarObj>& folders,
                         const std::vector<CVarObj>& patterns, const std::vector<CVarObj>& flags,
                         ErrorState* state) {
  // The dictionary is placed in the root before it is filled, so after a false return the root may
  // hold a partial "mdata".
  Value* mdata = placeDict__value(root, "mdata", state);
  if (!mdata || !placeBool__value(mdata, "isActive", isActive != 0, state)) return false;
  // The number after each key is its length in characters and must change with the key.
  Value* folderArray = placeArray__value(mdata, "folders", 7, state);
  Value* patternArray = placeArray__value(mdata, "patterns", 8, state);
  Value* flagArray = placeArray__value(mdata, "patternsFlags", 13, state);
  if (!folderArray || !patternArray || !flagArray) return false;
  for (uint32_t i = 0; i < folders.size(); ++i) {
    const std::string text = Utf16ToUtf8(folders[i].text);
    if (!placeStringAt__value(folderArray, i, text.data(), text.size(), state)) return false;
  }
  // Counts the patterns written, apart from the index read, so that skipped ones leave no hole.
  // Patterns "a", "", "b" with flags 1, 2, 4 become "a", "b" with 1, 4. A hole would end the
  // reading in parseVolumeConf early.
  uint32_t placed = 0;
  for (size_t i = 0; i < patterns.size(); ++i) {
    const std::string text = Utf16ToUtf8(patterns[i].text);
    if (text.empty()) continue;
    // A pattern beyond the end of the flags is written with flag 0.
    const int32_t flag = i < flags.size() ? static_cast<int32_t>(flags[i].value) : 0;
    if (!placeStringAt__value(patternArray, placed, text.data(), text.size(), state) ||
        !placeIntAt__value(flagArray, placed, flag, state))
      return false;
    ++placed;
  }
  return true;
}

void parseVolumeConf(const Value* root, uint8_t* isActive, std::vector<CVarObj>* folders,
                     std::vector<CVarObj>* patterns, std::vector<CVarObj>* flags) {
  folders->clear();
  patterns->clear();
  flags->clear();
  *isActive = 0;
  Value* mdata = nullptr;
  if (!root || !retrieveDict__value(root, "mdata", &mdata)) return;
  bool active = false;
  if (Value* value = retrieveChild__value(mdata, "isActive", 8); value && readBool__value(value, &active))
    *isActive = active ? 1 : 0;
  Value* folderArray = nullptr;
  if (retrieveDict__value(mdata, "folders", &folderArray)) {
    // No element count is asked for; the first index that yields no string ends the loop. From
    // "a", 5, "b" only "a" is kept.
    for (uint32_t i = 0;; ++i) {
      Value* element = nullptr;
      const char* text = nullptr;
      size_t length = 0;
      if (!retrieveChildAt__value(folderArray, i, &element) || !readString__value(element, &text, &length))
        break;
      folders->push_back(CVarObj::MakeString(Utf8ToUtf16(std::string_view(text, length))));
    }
  }
  Value* patternArray = nullptr;
  Value* flagArray = nullptr;
  if (!retrieveDict__value(mdata, "patterns", &patternArray) ||
      !retrieveDict__value(mdata, "patternsFlags", &flagArray))
    return;
  for (uint32_t i = 0;; ++i) {
    Value* pattern = nullptr;
    Value* flag = nullptr;
    const char* text = nullptr;
    size_t length = 0;
    uint32_t flagValue = 0;
    // Both halves are checked before either is stored, so the two outputs stay equally long: three
    // patterns with two flags give two pairs.
    if (!retrieveChildAt__value(patternArray, i, &pattern) || !readString__value(pattern, &text, &length) ||
        !retrieveChildAt__value(flagArray, i, &flag) ||
        (flag->type != ValueType::Int && flag->type != ValueType::Int64) ||
        !readInt__value(flag, &flagValue, 4))
      break;
    patterns->push_back(CVarObj::MakeString(Utf8ToUtf16(std::string_view(text, length))));
    flags->push_back(CVarObj::MakeU32(flagValue));
  }
}

}  // namespace qx
