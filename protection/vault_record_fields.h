// VaultRecordFields: the keys of a record notification that the client reads
// ("sNsPath" to route it, the record's own keys for onVaultRecord), taken
// straight from the notification's property list without building its
// document.
//
// A notification arrives for every deleted file of an enumeration, and a
// document per notification (its values, key table and tree) cost more than
// the rest of the client's work per record. The reader hands the list to the
// property-list decoder, which checks it exactly as it does for a document,
// and keeps only these keys, each as the document would answer it:
//   - a key given twice counts with its last value (objects the decoder skips,
//     such as nulls and dates, are never placed and change nothing);
//   - a text key holds only a string, a number key only an integer (1, 2 and
//     4 bytes zero-extended, 8 bytes as they are);
//   - "rgOffsets" and "rgExtents" hold only arrays, of which the integers
//     before the first element of another type count;
//   - "fOverwritten" counts only as a boolean;
//   - "nContentCheck3" and "nContentCheck2" (the file's content check,
//     common/content, of kind 3 or 2) count as number keys, each apart; a
//     service of an earlier build sends kind 2 or none (its "nContentCheck",
//     of a kind no longer trusted, is passed over);
//   - the list fails where the document would: a damaged list, a top object
//     that is no container, containers nested more than 20 deep; and a top
//     array is no dictionary. An empty body is an empty dictionary.
// So a notification read here gives the same found file, the same routing and
// the same refusals as its document would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/content/content_check.h"
#include "common/error/error_state.h"
#include "common/value/value.h"

namespace qx {

struct VaultRecordFields {
  std::string path;    // "sNsPath"
  std::string folder;  // "sFolder"
  std::string file;    // "sFile"
  uint64_t size = 0;   // "nSize"
  uint64_t time = 0;   // "dtModf"
  uint64_t contentCheck2 = 0;  // "nContentCheck2"
  uint64_t contentCheck3 = 0;  // "nContentCheck3"
  // The leading integer elements of the arrays "rgOffsets" and "rgExtents".
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> extents;
  bool hasPath = false;
  bool hasFolder = false;
  bool hasFile = false;
  bool hasSize = false;
  bool hasTime = false;
  bool hasOffsets = false;  // an array is stored under the key
  bool hasExtents = false;
  // "fOverwritten" true: the record's blocks hold other data now.
  bool overwritten = false;
  bool hasContentCheck2 = false;
  bool hasContentCheck3 = false;

  // Absent keys; the texts and arrays keep their room for the next record.
  void clear();
  // The content check with its kind: the current kind's when it was sent
  // (a service sends one key), else kind 2's; none without either.
  std::optional<KindedContentCheck> contentCheck() const {
    if (hasContentCheck3) return KindedContentCheck{kContentCheckKind, contentCheck3};
    if (hasContentCheck2) return KindedContentCheck{kWholeTo256KiBContentCheckKind, contentCheck2};
    return std::nullopt;
  }
  // "sNsPath", or none when absent (what parseCallbackPath__api takes).
  std::optional<std::string_view> nsPath() const {
    return hasPath ? std::optional<std::string_view>(path) : std::nullopt;
  }
};

// Reads a notification's body into `fields` (cleared first). False with the
// state (code 28, or the parser's own cause) where parseBody__mps would fail.
bool readVaultRecordFields(const void* body, size_t size, VaultRecordFields* fields, ErrorState* state);

// The same keys read from a notification's dictionary (a record built in
// memory, or a document already parsed).
void collectVaultRecordFields(const Value* dict, VaultRecordFields* fields);

}  // namespace qx
