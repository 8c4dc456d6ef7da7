// The four partition finders as probes of the lost-partition search
// (storage/partsearch), in the search's order: FAT, HFS+, ext, NTFS. The
// search lives below the deep scan and sees only the PartitionProbe
// interface; this is where the finders meet it.
#pragma once

#include <memory>
#include <vector>

#include "deepscan/volume_reader.h"
#include "storage/partsearch/partition_probe.h"

namespace qx {

// Probes that read through `volume`, which must outlive them.
std::vector<std::unique_ptr<PartitionProbe>> MakeLostPartitionProbes(const VolumeReader& volume);

}  // namespace qx
