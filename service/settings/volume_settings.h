// VolumeSettings: the settings of one protected volume, read once from its
// VolumeConf dictionary (the root of "pref.plist") into plain fields. It is
// immutable and shared: readers hold a shared_ptr, and a new configuration
// makes a new object instead of changing one that others read.
//
// VolumeConf keys: "isActive", "isUpdated", "disableAnalyzer" (integers,
// absent 0); "folders" (strings); "patterns" (strings) with "patternsFlags"
// (integers, 3 when absent: 1 own name, 2 folder components, 4 whole path);
// "hlink" (a dictionary of the keep-copies mode, kept but not acted on).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/value/value.h"

namespace qx::service {

struct PatternSetting {
  std::string text;  // '\' turned into '/'
  int32_t flags = 3;
  bool operator==(const PatternSetting&) const = default;
};

struct FilterSettings {
  int32_t is_active = 0;
  int32_t is_updated = 0;
  int32_t disable_analyzer = 0;
  std::vector<std::string> folders;  // '\' turned into '/'
  std::vector<PatternSetting> patterns;
};

struct HlinkSettings : FilterSettings {
  bool present = false;
  int32_t trash = 0;
  int64_t limit_time = 2419200;
  int64_t limit_size = 0x80000000;
  int32_t check_mode = 0;
  int64_t limit_file_size = 0;
};

struct VolumeSettings : FilterSettings {
  HlinkSettings hlink;
};

// Null `conf` gives null: a volume without configuration.
std::shared_ptr<const VolumeSettings> BuildVolumeSettings(const Value* conf);

}  // namespace qx::service
