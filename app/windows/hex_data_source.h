// Where the hex editor control's bytes come from. A source is read only on
// the control's reader thread, 4 KiB at a time, so that a read that hangs on
// a failing disk never stalls the user interface; a piece whose read fails
// shows as unreadable, never as zeros.
//
// MemoryHexSource holds bytes given to the control (SetData): they are all
// there already, and the control edits them in place. FoundFileHexSource
// reads the first 64 KiB of a found file through its file system; it has no
// write path, so nothing typed or pasted ever reaches a disk.
//
// Thread-safety: Size and Resident on any thread; Read on one reader thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "storage/model/abstract_file.h"

namespace qx {

class CAbstractFileSystem;

class HexDataSource {
 public:
  virtual ~HexDataSource() = default;
  // Bytes the control shows.
  virtual uint64_t Size() const = 0;
  // Reads [offset, offset + length) into `buffer`; false when any of it
  // cannot be read. Called on the reader thread only.
  virtual bool Read(uint64_t offset, void* buffer, size_t length) = 0;
  // The bytes themselves when they are in memory already (nothing to read,
  // and the control may edit them); null otherwise.
  virtual uint8_t* Resident() { return nullptr; }
};

class MemoryHexSource : public HexDataSource {
 public:
  // Takes an owned copy of the bytes.
  MemoryHexSource(const uint8_t* bytes, uint64_t length);
  // Takes the bytes without a copy.
  MemoryHexSource(std::unique_ptr<uint8_t[]> bytes, uint64_t length);

  uint64_t Size() const override { return length_; }
  bool Read(uint64_t offset, void* buffer, size_t length) override;
  uint8_t* Resident() override { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t length_;
};

class FoundFileHexSource : public HexDataSource {
 public:
  // The most a found file shows.
  static constexpr uint64_t kShownBytes = 65536;

  // Copies the file's place and size now (the results may change the file
  // later); reads through `fileSystem`, which must outlive the source, or
  // fails every read without one.
  FoundFileHexSource(const CAbstractFile& file, const CAbstractFileSystem* fileSystem);

  uint64_t Size() const override;
  bool Read(uint64_t offset, void* buffer, size_t length) override;

 private:
  CAbstractFile file_;
  const CAbstractFileSystem* fileSystem_;
};

}  // namespace qx
