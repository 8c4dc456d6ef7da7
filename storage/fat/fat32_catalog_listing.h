// The end of the FAT32 catalog rebuild: fixes the layout, assigns folders,
// builds paths and turns every file found into a found file of group 2 with
// one extent of image sectors (unit 0) from its first cluster.
#pragma once

#include <memory>
#include <vector>

#include "storage/fat/fat32_collect.h"
#include "storage/fat/fat32_data_provider.h"
#include "storage/model/abstract_file.h"

namespace qx {

// `area` is where the scanned volume lies in the image: its byte offset, its
// length and the image's sector size. Files are listed only when the layout
// could be resolved; a file whose data would start inside the boot sector or
// the FATs, past the last cluster, or off a sector of the image is left out
// with one line on stderr. Throws RuntimeError "Data Provider is NULL"
// without a provider, and when the paths were built already.
std::vector<std::unique_ptr<CAbstractFile>> BuildFat32CatalogFiles(Fat32DataProvider* provider,
                                                                   const Fat32DiskArea& area);

}  // namespace qx
