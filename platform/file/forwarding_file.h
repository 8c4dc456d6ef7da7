// A File that passes every call to the file it wraps. A wrapper that changes
// one thing (a test's gate on reads, a read slowed down for a benchmark)
// derives from it and overrides only that, so that a call added to File
// later still reaches the real file. Thread-safety: that of the wrapped file.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/file/file.h"

namespace qx::platform {

class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> file) : file_(std::move(file)) {}

  IoStatus ReadAt(uint64_t offset, void* buffer, size_t size, size_t* bytes_read) override {
    return file_->ReadAt(offset, buffer, size, bytes_read);
  }
  IoStatus WriteAt(uint64_t offset, const void* data, size_t size) override {
    return file_->WriteAt(offset, data, size);
  }
  IoStatus Sync() override { return file_->Sync(); }
  IoStatus SyncData() override { return file_->SyncData(); }
  void StartWriteback(uint64_t offset, uint64_t length) override { file_->StartWriteback(offset, length); }
  IoStatus Close() override { return file_->Close(); }
  IoStatus Size(uint64_t* size) override { return file_->Size(size); }
  IoStatus Truncate(uint64_t size) override { return file_->Truncate(size); }
  IoStatus Preallocate(uint64_t offset, uint64_t length) override { return file_->Preallocate(offset, length); }
  int Descriptor() const override { return file_->Descriptor(); }
  const std::string& Path() const override { return file_->Path(); }

 protected:
  File& Wrapped() { return *file_; }

 private:
  std::unique_ptr<File> file_;
};

}  // namespace qx::platform
