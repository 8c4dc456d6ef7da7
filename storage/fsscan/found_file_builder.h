// Turning one entry of a file-system walk into a found file: which entries
// count as regular files and as deleted, the results folder of a walked path,
// and the found file's extents, size, time and attributes.
#pragma once

#include <tsk/libtsk.h>

#include <memory>
#include <string>
#include <string_view>

#include "storage/model/abstract_file.h"

namespace qx {

class CAbstractFileSystem;

// A regular file: the name says so, or the metadata does and the name does
// not say folder.
bool IsRegularFileEntry(const TSK_FS_FILE* file);
// The name or the metadata is unallocated, or the metadata was used but is
// no longer allocated.
bool IsDeletedEntry(const TSK_FS_FILE* file);
// A folder by its name or its metadata.
bool IsFolderEntry(const TSK_FS_FILE* file);

// The results folder of a path The Sleuth Kit's walk reports ("a/b/"):
// backslashes, "$OrphanFiles" shown as "Unknown folder", a leading
// backslash ("\a\b\").
std::u16string ResultsFolderOf(const char* walkPath);

// True when the found file has bytes to read: extents, or a metadata
// address to read it through the file system.
bool HasReadableData(const CAbstractFile& file);

// The file system's own files, which no user made and none wants back:
// NTFS's metafiles ($MFT, $LogFile, $Bitmap, ... in the first 16 records of
// the MFT, and everything below \$Extend) and the entries The Sleuth Kit
// lists for exFAT's allocation bitmap, up-case table, volume GUID, TexFAT
// padding and access control table. `folder` is the entry's results folder
// ("\" for the root).
bool IsFileSystemOwnFile(const TSK_FS_INFO* fs, const TSK_FS_FILE* file, std::u16string_view folder);

// The scan options: whether an entry is kept, and its group.
bool KeepEntry(const CAbstractFileSystem& fs, bool deleted);

// The found file of a kept regular-file entry, its extents still in unit 1
// (file-system blocks). Only the file's default data attribute is used
// (not named streams or resource forks); sparse runs become holes; data
// that the runs cannot give back as it was (encrypted, lost runs) marks the
// file incomplete (condition 2). Data kept inside the metadata record or
// stored compressed is read through the file system instead: the file then
// carries its metadata address (MetadataAddress, MetadataSequence), its
// size is the metadata's, and its extents (none for resident data) only say
// where the stored bytes lie.
std::unique_ptr<CAbstractFile> MakeFoundFile(const CAbstractFileSystem& fs, TSK_FS_FILE* file,
                                             const std::u16string& name, const std::u16string& folder,
                                             bool deleted);

}  // namespace qx
