// A volume's protection configuration between the service's dictionary
// ("mdata" of a configuration root: "isActive", "folders", "patterns",
// "patternsFlags") and the protection screen's arrays of CVarObj values.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error/error_state.h"
#include "common/value/value.h"
#include "storage/model/var_obj.h"

namespace qx {

// Flag bits of a pattern: applies to files (1), to folders (2), to whole
// paths (4).
struct VolumeConfArrays {
  uint8_t isActive = 0;
  std::vector<CVarObj> folders;   // strings
  std::vector<CVarObj> patterns;  // strings
  std::vector<CVarObj> flags;     // 32-bit values, parallel to `patterns`
};

// Writes a new "mdata" into `root`: every folder in order (empty ones kept);
// patterns whose text is empty are left out together with their flag. False
// when memory runs out.
bool serializeVolumeConf(Value* root, uint8_t isActive, const std::vector<CVarObj>& folders,
                         const std::vector<CVarObj>& patterns, const std::vector<CVarObj>& flags,
                         ErrorState* state);

// Reads "mdata" of `root` (null allowed): folders up to the first missing
// or non-string element; patterns and flags only when both arrays exist, up
// to the first index where either is missing or of the wrong type.
void parseVolumeConf(const Value* root, uint8_t* isActive, std::vector<CVarObj>* folders,
                     std::vector<CVarObj>* patterns, std::vector<CVarObj>* flags);

inline VolumeConfArrays parseVolumeConf(const Value* root) {
  VolumeConfArrays conf;
  parseVolumeConf(root, &conf.isActive, &conf.folders, &conf.patterns, &conf.flags);
  return conf;
}

}  // namespace qx
