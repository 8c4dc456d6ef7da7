// DescriptorFile: a platform::File over a descriptor that someone else opened
// (the protection service hands disk descriptors over a socket), usable only
// for reading. Every write-side operation fails: nothing in the program may
// write to a device it scans, even by mistake.
//
// Thread-safe for ReadAt (pread has no shared offset).
#pragma once

#include <string>

#include "platform/file/file.h"

namespace qx {

class DescriptorFile final : public platform::File {
 public:
  // Takes ownership of `fd`; `name` is used in messages.
  DescriptorFile(int fd, std::string name);
  ~DescriptorFile() override;
  DescriptorFile(const DescriptorFile&) = delete;
  DescriptorFile& operator=(const DescriptorFile&) = delete;

  // Gives the descriptor back without closing it.
  int Release();

  platform::IoStatus ReadAt(uint64_t offset, void* buffer, size_t size, size_t* bytes_read) override;
  platform::IoStatus WriteAt(uint64_t offset, const void* data, size_t size) override;
  platform::IoStatus Sync() override;
  platform::IoStatus Size(uint64_t* size) override;
  platform::IoStatus Truncate(uint64_t size) override;
  int Descriptor() const override { return fd_; }
  const std::string& Path() const override { return name_; }

 private:
  int fd_;
  std::string name_;
};

}  // namespace qx
