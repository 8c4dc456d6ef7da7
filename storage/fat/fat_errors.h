// The one error type the FAT code throws besides the plain runtime error
// "Unknown FS" of FAT entry decoding. It carries only its message; callers
// that catch it treat the structure being read as unusable.
#pragma once

#include <stdexcept>
#include <string>

namespace qx {

class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace qx
