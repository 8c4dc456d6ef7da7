// Which program the support library serves.
//
// QX and vaultd share this library but differ in a few visible details: the
// level letters of log records, the console record layout, which error codes
// have a text of their own, and the codes a few failures report. vaultd
// selects its flavour once at start, before any thread is started; the
// default is the desktop program's.
#pragma once

namespace qx {

enum class LibraryFlavour { Desktop, Service };

void setLibraryFlavour(LibraryFlavour flavour);
LibraryFlavour libraryFlavour();

inline bool isServiceFlavour() { return libraryFlavour() == LibraryFlavour::Service; }

}  // namespace qx
