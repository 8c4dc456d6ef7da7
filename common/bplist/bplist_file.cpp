/*
 * Carries a whole property list between a file and the value model. Reading checks the file's
 * size, loads it into one buffer and hands that to the parser; writing serialises completely in
 * memory first, so a dictionary that fails to serialise leaves the file on disk untouched. A
 * failing file operation ends either path through failIo, which puts the system error into the
 * state before the message.
 */
#include "common/bplist/bplist_file.h"

#include <memory>
#include <vector>

namespace qx {

namespace {
void failIo(ErrorState* state, const platform::IoStatus& status) {
  setErrno__cause(state, status.error());
  setText__cause(state, status.message());
}
}  // namespace

bool readDocumentFile__bplist(const std::string& path, ValueDocument** outDocument, Value** outTop,
                              ErrorState* state, platform::FileSystem& fileSystem) {
  *outDocument = nullptr;
  std::unique_ptr<platform::File> file;
  platform::IoStatus status = fileSystem.OpenUntrusted(path, &file);
  if (!status.ok()) return failIo(state, status), false;
  uint64_t size = 0;
  status = file->Size(&size);
  if (!status.ok()) return failIo(state, status), false;
  // Tested before the buffer is sized from it, so an oversized file costs no allocation.
  if (size > kPlistMaxInput) {
    setText__cause(state, kErrorMisuse, "Binary plist is corrupted.");
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t got = 0;
  status = file->ReadAt(0, bytes.data(), bytes.size(), &got);
  if (!status.ok()) return failIo(state, status), false;
  // The parser looks for the trailer in the last 32 bytes, so unread zero filling must go.
  bytes.resize(got);
  return readDocument__bplist(bytes.data(), bytes.size(), outDocument, outTop, state);
}

bool writeDocumentFile__bplist(const std::string& path, const Value* dict, ErrorState* state,
                               platform::FileSystem& fileSystem) {
  ByteBuffer buffer;
  if (!writeDocument__bplist(dict, &buffer, state)) return false;
  platform::IoStatus status = platform::WriteFileAtomically(fileSystem, path, buffer.data, buffer.length);
  if (!status.ok()) return failIo(state, status), false;
  return true;
}

}  // namespace qx
