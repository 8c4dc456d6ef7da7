// onVaultRecord: one record of a file the protection service saw deleted
// (an "enumRecords" notification) as a found file: path from "sFolder" and
// "sFile", size "nSize", time "dtModf", group 3 (Pellisk), deleted, and a
// place in file-system blocks from "rgOffsets" and "rgExtents". Runs that
// start at UINT64_MAX stay holes (read as zeros).
//
// Names come from the service's database and are not trusted: the folder
// is split at '/', empty components dropped, and every component and the
// name cleaned (CleanNameComponent: a '\' in a Linux name cannot make a
// folder, "." and ".." cannot climb) before they are joined with '\'.
#pragma once

#include <memory>

#include "common/value/value.h"
#include "protection/vault_record_fields.h"
#include "storage/model/abstract_file.h"

namespace qx {

// The found file, or null for a record without a name, of size 0 or
// without runs.
std::unique_ptr<CAbstractFile> onVaultRecord(const VaultRecordFields& record);
// The same from the record's dictionary.
std::unique_ptr<CAbstractFile> onVaultRecord(const Value* record);

}  // namespace qx
