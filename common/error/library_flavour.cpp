/*
 * Holds the process-wide flavour in one atomic; relaxed order suffices because no other data is
 * published through it.
 */
#include "common/error/library_flavour.h"

#include <atomic>

namespace qx {
namespace {
std::atomic<LibraryFlavour> currentFlavour{LibraryFlavour::Desktop};
}

void setLibraryFlavour(LibraryFlavour flavour) { currentFlavour.store(flavour, std::memory_order_relaxed); }
LibraryFlavour libraryFlavour() { return currentFlavour.load(std::memory_order_relaxed); }

}  // namespace qx
