// Carver rows: the two shapes that most small carver families repeat, as
// data. A family declares one row per class and a two-line class around it
// (QX_DECLARE_SERIAL plus Row()), and the row's rules do the rest.
//
// - Header size (CDeepHeaderSize): a block that begins with a signature whose
//   header gives the file's size. The registered carver reports at once (its
//   own start block and size are scratch) and keeps no carve.
// - End marker (CDeepEndMarker): a signature at the block start starts a carve
//   that searches every block it is fed for a fixed marker, looking back into
//   the bytes before them (never before the file's first byte), and reports
//   the file where the row says it ends.
//
// Both save only the base's fields. Not thread-safe: carving thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "deepscan/deep_abstract.h"

namespace qx {

// A run of bytes a row names (signature, marker, guard).
struct RowBytes {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
};

// The row form of a byte array.
template <size_t N>
constexpr RowBytes RowBytesOf(const uint8_t (&bytes)[N]) {
  return {bytes, N};
}

// A size field taken as a signed 32-bit number: 0 and negative values are no
// file.
inline std::optional<uint64_t> SignedSize(uint32_t value) {
  if (value == 0 || value > INT32_MAX) return std::nullopt;
  return value;
}

// Bytes that must stand a fixed distance before the marker's first byte for an
// occurrence to count.
struct MarkerGuard {
  RowBytes bytes;
  uint32_t distance = 0;
};

struct EndMarkerRow {
  RowBytes signature;  // at `signatureOffset` of the block
  uint32_t signatureOffset = 0;
  RowBytes secondSignature;  // also required, at its own offset (none when empty)
  uint32_t secondSignatureOffset = 0;
  bool dropsOthers = true;     // a new signature drops the class's carves in progress
  uint32_t feedOffset = 0;     // the carve is fed its first block from here
  RowBytes marker;             // the end marker
  uint32_t lookBehind = 0;     // bytes before the fed bytes the search starts at
  int64_t endAfterMarker = 0;  // where the file ends, from the marker's first byte
  uint64_t limit = 0;          // 0: none; else a carve larger than this is dropped
  bool reportAtLimit = false;  // ... or reported with the size it reached
  // 0: the marker is looked for in every fed block; else only once the carve
  // (before the bytes fed) is larger than this.
  uint64_t searchOnceSizeAbove = 0;
  // Only the first occurrence in the fed bytes counts, and only with the guards.
  bool firstOccurrenceOnly = false;
  MarkerGuard guards[2] = {};
  // Bytes that, right after a marker, make the search go on behind them.
  RowBytes continuation;
  // 0: positions up to where the marker still fits; else the last position
  // tried is this many bytes before the end of the fed bytes.
  uint32_t lastPositionFromEnd = 0;
  // When this signature lies between `suppressBefore` bytes before the fed
  // bytes and their end, those bytes are not searched.
  bool suppressOnSignature = false;
  uint32_t suppressBefore = 0;
  uint64_t minimumSize = 0;  // a file of this size or less is dropped at its end
  std::u16string_view extension;
  int32_t group = kGroupAudio;
};

// The base of the end-marker classes; each class gives its row.
class CDeepEndMarker : public CDeepAbstract {
 public:
  using CDeepAbstract::CDeepAbstract;

  virtual const EndMarkerRow& Row() const = 0;

  void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  void DeclareFirstBytes(FirstBytes& declaration) const override;

 protected:
  // A new carve of this class; the row's classes make their own kind.
  virtual std::unique_ptr<CDeepEndMarker> NewCarve(uint64_t block) const = 0;
  // Starts a carve at `block` as the row says (drop the others, size = feed
  // offset, feed the rest of the block); returns it, or null.
  CDeepEndMarker* StartMarkerCarve(const uint8_t* bytes, int32_t length, uint64_t block);
  // The extension and group of the file being reported (the row's, unless a
  // class tells kinds apart).
  virtual std::u16string_view ReportedExtension() const { return Row().extension; }
  virtual int32_t ReportedGroup() const { return Row().group; }
  // The file's size when its marker begins at `at` of the fed `bytes`
  // (`length` of them), or nothing to drop the carve. The row's rule: the
  // marker's carve offset plus `endAfterMarker`.
  virtual std::optional<uint64_t> FileEnd(const uint8_t* bytes, int64_t at, int64_t length) const;
  // Whether the marker at `at` counts: the row's guards by default. Bytes
  // before `bytes` may be read only within LookBehindAllowed(at).
  virtual bool GuardsHold(const uint8_t* bytes, int64_t at) const;
  // Whether `bytes + from` lies in this file and in the engine's look-behind
  // (always true for from >= 0).
  bool LookBehindAllowed(int64_t from) const;

 private:
  // The position of the marker that ends the file, relative to `bytes`.
  std::optional<int64_t> FindEnd(const uint8_t* bytes, int64_t length) const;
};

// The base of the header-size classes.
class CDeepHeaderSize : public CDeepAbstract {
 public:
  using CDeepAbstract::CDeepAbstract;

  struct Measured {
    uint64_t size = 0;
    std::u16string_view extension;
    int32_t group = kGroupAudio;
    // The file began this many blocks before the one tested (no more than
    // its number: Measure gives nothing for a file before the volume).
    uint64_t blocksBefore = 0;
  };

  // The file that starts with `bytes`, block `block`, or nothing (a block
  // that does not hold the signature must give nothing without reading the
  // volume).
  virtual std::optional<Measured> Measure(const uint8_t* bytes, int32_t length, uint64_t block) = 0;

  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
};

// Whether `bytes[0..length)` begins with `prefix`.
inline bool BeginsWith(const uint8_t* bytes, int64_t length, std::string_view prefix) {
  if (length < 0 || static_cast<uint64_t>(length) < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (bytes[i] != static_cast<uint8_t>(prefix[i])) return false;
  }
  return true;
}

// Whether `text` occurs in `bytes[0..length)`.
inline bool Contains(const uint8_t* bytes, int64_t length, std::string_view text) {
  if (length <= 0) return false;
  return FindBytes(bytes, static_cast<size_t>(length), reinterpret_cast<const uint8_t*>(text.data()),
                   text.size())
      .has_value();
}

}  // namespace qx

// Declares an end-marker or header-size class: its run-time class, its
// constructors and, for end markers, its carve factory.
#define QX_END_MARKER_CLASS(ClassName) QX_END_MARKER_CLASS_WITH(ClassName)

// The same, with protected members of the class's own (hook overrides).
#define QX_END_MARKER_CLASS_WITH(ClassName, ...)                                     \
  class ClassName : public ::qx::CDeepEndMarker {                                    \
    QX_DECLARE_SERIAL(ClassName)                                                     \
   public:                                                                           \
    explicit ClassName(::qx::CDeepScanner* owner = nullptr, uint64_t startBlock = 0) \
        : CDeepEndMarker(owner, startBlock) {}                                       \
    const ::qx::EndMarkerRow& Row() const override;                                  \
                                                                                     \
   protected:                                                                        \
    std::unique_ptr<::qx::CDeepEndMarker> NewCarve(uint64_t block) const override {  \
      return std::make_unique<ClassName>(owner, block);                              \
    }                                                                                \
    __VA_ARGS__                                                                      \
  };

#define QX_HEADER_SIZE_CLASS(ClassName)                                                             \
  class ClassName : public ::qx::CDeepHeaderSize {                                                  \
    QX_DECLARE_SERIAL(ClassName)                                                                    \
   public:                                                                                          \
    explicit ClassName(::qx::CDeepScanner* owner = nullptr, uint64_t startBlock = 0)                \
        : CDeepHeaderSize(owner, startBlock) {}                                                     \
    std::optional<Measured> Measure(const uint8_t* bytes, int32_t length, uint64_t block) override; \
    void DeclareFirstBytes(::qx::FirstBytes& declaration) const override;                           \
  };
