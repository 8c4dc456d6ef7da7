// CDeepSmart: a carver whose file type is data, not code. A definition is a
// header at a fixed offset, an optional second pattern, and either a size
// field (the file is reported from its first block) or a footer that a carve
// searches for in every following block.
//
// Resume: the saved form holds neither the extension nor the result group; a
// load takes both from the built-in definition with the same header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepSmart : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepSmart)
  // Marks a numeric parameter as unset.
  static constexpr int64_t kUnset = INT64_MAX;

  // Copies the patterns, the nine parameters, the extension and the group.
  void CopyDefinition(const CDeepSmart& source);
  // Each definition is a kind of its own: one header repeated with no end
  // crowds out only carves of its own definition.
  bool SameCarveKind(const CDeepAbstract& other) const override;

  uint64_t skipRemaining = 0;
  std::optional<std::vector<uint8_t>> header;
  std::optional<std::vector<uint8_t>> secondPattern;
  std::optional<std::vector<uint8_t>> footer;
  int64_t headerOffset = kUnset;
  int64_t secondOffset = kUnset;
  int64_t maxSize = kUnset;
  int64_t sizeAdjust = kUnset;
  int64_t sizeFieldOffset = kUnset;
  int64_t sizeFieldWidth = kUnset;
  int64_t skipFieldOffset = kUnset;
  int64_t skipFieldWidth = kUnset;
  int64_t footerTail = kUnset;
  std::u16string extension;
  int32_t groupTextId = 0;

 private:
  bool PatternAt(const std::optional<std::vector<uint8_t>>& pattern, int64_t offset, const uint8_t* bytes,
                 int32_t length) const;
  // The saved form holds neither extension nor group: take both from the
  // built-in definition with the same header.
  void RestoreNaming();
};

// The six built-in definitions in registration order: "afphoto", "elfo",
// "voc", "3ds", "bik", "hpg".
std::vector<std::unique_ptr<CDeepSmart>> MakePatternCarvers(CDeepScanner* owner);

}  // namespace qx
