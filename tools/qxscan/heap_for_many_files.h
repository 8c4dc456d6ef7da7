// Heap settings for commands that keep every found file in memory until they
// print them (the quick scan keeps about 500 bytes per file).
#pragma once

namespace qxscan {

// Call before the scan allocates anything of its own. Keeps the heap from
// shrinking and growing again with every folder the library reads, and backs
// it with transparent huge pages where the kernel offers them on request:
// first-touch page faults of 4 KiB pages cost more than making the files
// (most of all on virtual machines). Harmless where huge pages are off.
void PrepareHeapForManyFiles();

}  // namespace qxscan
