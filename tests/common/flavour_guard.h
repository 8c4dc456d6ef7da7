// Selects a library flavour for the length of one test.
#pragma once

#include "common/error/library_flavour.h"

namespace qx::test {

class FlavourGuard {
 public:
  explicit FlavourGuard(LibraryFlavour flavour) : previous_(libraryFlavour()) { setLibraryFlavour(flavour); }
  ~FlavourGuard() { setLibraryFlavour(previous_); }
  FlavourGuard(const FlavourGuard&) = delete;
  FlavourGuard& operator=(const FlavourGuard&) = delete;

 private:
  LibraryFlavour previous_;
};

}  // namespace qx::test
