// Binary property lists ("bplist00"): the form of every message body on the
// service socket and of the service's "pref.plist".
//
// The writer lays out a dictionary of the value model in its own object order
// (each container, then per entry in key id order the value, the key string
// and, for a container, its contents) with 1, 2 or 4 byte references and
// offsets; integers keep the width of their payload (the library's 4-byte
// integers are always written with four bytes). Only booleans, integers,
// reals, strings, arrays and dictionaries are written; other values are
// skipped with their key. A document holds at most 128 containers, each
// written once.
//
// The reader accepts any property list of the format, hands the objects it
// understands to a PlistBuilder and skips the others (dates, data, uids,
// sets). It reads hostile input safely: every offset, reference and count is
// checked against the data, nesting, cycles and the amount of decoded output
// are bounded, and nothing is allocated from an unchecked count. A damaged
// list fails with code 28 "Binary plist is corrupted.".
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error/error_state.h"
#include "common/memory/allocator.h"
#include "common/value/value.h"

namespace qx {

// Serialises `dict` (the top object) into `buffer`, replacing its content.
// False with the state filled on failure; the buffer is handed back in every
// case, possibly holding a partial list.
bool writeDocument__bplist(const Value* dict, ByteBuffer* buffer, ErrorState* state);

// Receives the decoded objects in document order. Every call carries the
// entry's name (UTF-8, valid only during the call); names are empty inside
// arrays, and `inArray` says which. Texts passed to addString are valid only
// during the call.
class PlistBuilder {
 public:
  enum NumberKind : int { kInteger = 1, kReal = 6 };

  virtual void beginDict(const char* name, size_t nameLength) = 0;
  virtual void endDict() = 0;
  virtual void beginArray(const char* name, size_t nameLength) = 0;
  virtual void endArray() = 0;
  virtual void addBool(const char* name, size_t nameLength, bool truth) = 0;
  // `value` points at the number in machine byte order; width 1, 2, 4 or 8.
  // Integers of 1 to 4 bytes are unsigned, 8-byte integers signed.
  virtual void addNumber(const char* name, size_t nameLength, int kind, const void* value, int width) = 0;
  virtual void addString(const char* name, size_t nameLength, const char* text, size_t length) = 0;

 protected:
  ~PlistBuilder() = default;
};

// Limits of the reader. Shared references let a small list stand for a huge
// tree, so the objects and string bytes decoded are budgeted twice: in
// proportion to the input (8 times its size), and absolutely, which bounds
// the memory a hostile "pref.plist" or message body can make the service use.
inline constexpr size_t kPlistMaxInput = 64u << 20;            // bytes
inline constexpr int kPlistMaxDepth = 32;                      // nested containers decoded
inline constexpr uint64_t kPlistMaxDecodedObjects = 1u << 18;  // objects handed to the builder
inline constexpr uint64_t kPlistMaxDecodedBytes = 64u << 20;   // string bytes handed to the builder

// Decodes `data` into `builder`. False, with code 28 "Binary plist is
// corrupted." wrapping the state's earlier cause, when the header, the
// trailer or any object is damaged; false as well when the builder reported
// an error into `state` during the call.
bool readDocument__bplist(const void* data, size_t size, PlistBuilder& builder, ErrorState* state);

// The library's builder: a new ValueDocument whose first container becomes
// the top. Containers nest at most 20 deep ("Frames stack is overflowed.").
class DocumentBuilder final : public PlistBuilder {
 public:
  explicit DocumentBuilder(ErrorState* state) : state_(state) {}
  ~DocumentBuilder();
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  void beginDict(const char* name, size_t nameLength) override;
  void endDict() override;
  void beginArray(const char* name, size_t nameLength) override;
  void endArray() override;
  void addBool(const char* name, size_t nameLength, bool truth) override;
  void addNumber(const char* name, size_t nameLength, int kind, const void* value, int width) override;
  void addString(const char* name, size_t nameLength, const char* text, size_t length) override;

  // Hands the document to the caller (who releases it); null when no
  // container was built.
  ValueDocument* takeDocument(Value** outTop);

  static constexpr int kMaxFrames = 20;

 private:
  struct Frame {
    Value* container;
    int kind;  // 1 dictionary, 2 array
    uint32_t nextIndex;
  };
  void begin(const char* name, size_t nameLength, bool array);
  void end();
  void place(const char* name, size_t nameLength, Value* value);
  void fail(const char* text);

  ErrorState* state_;
  ValueDocument* document_ = nullptr;
  Value* top_ = nullptr;
  Frame frames_[kMaxFrames] = {};
  int topFrame_ = -1;
  int overflowDepth_ = 0;  // containers refused beyond the last frame
};

// Reads `data` into a new document: true with the document (the caller
// releases it) and its top container; false with code 28 and no document when
// the list is damaged or its top object is not a container.
bool readDocument__bplist(const void* data, size_t size, ValueDocument** outDocument, Value** outTop,
                          ErrorState* state);

}  // namespace qx
