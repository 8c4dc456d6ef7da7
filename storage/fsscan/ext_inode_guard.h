// A guard between The Sleuth Kit's ext2/3/4 reader and inode records whose
// claims no sound volume can hold.
//
// The library loads the data of an inode flagged "inline data" (kept inside
// the inode record itself) into a zeroed buffer as large as the inode's size
// field, and copies it once more into the file's attribute. A damaged record
// with that flag and a size of gigabytes (text over the inode table, a
// half-overwritten group) makes it allocate and clear twice that much: 3.6 GB
// and most of a minute per such inode, whether a name reaches it or the
// orphan search (the walk over every unallocated inode that finds deleted
// files no name points to) does. Inline data lives in the 60 bytes of block
// pointers and in the extended-attribute space after the 128-byte base
// record, so a sound inline inode never claims more than 60 bytes plus the
// inode size.
//
// GuardExtInodes puts checks in front of the library's own functions in the
// file-system record: the orphan search's inode walk runs in pieces that
// leave such inodes out, and opening one by its number fails (with the
// library's error text) as opening a record it cannot read does, so the
// directory walk lists its neighbours and passes it by. Every other inode
// reaches the library unchanged, so a sound volume yields what it yielded
// before, deleted files included.
//
// A third check bounds the library's map of a block-mapped file, which it
// builds by walking the block pointers as far as the size claims, in time
// quadratic in the runs: the size it maps by is cut at what the image holds
// of the volume (see GuardedLoadAttrs).
//
// Only reads are made: the device is never written, and the library reads
// its bytes as they are; the one change is to its in-memory record of a file
// for the duration of that map, given back after.
#pragma once

#include <tsk/libtsk.h>

#include <cstdint>

namespace qx {

// Installs the checks on an ext2/3/4 file system the library opened; any
// other file system is left as it is. Safe to call more than once on the
// same record. The checks keep no state of their own: the record carries all
// they need, and closing it needs nothing undone.
void GuardExtInodes(TSK_FS_INFO* fs);

// What the checks find of one inode of `fs`: true when its record claims
// inline data larger than an inode can hold (its claimed size then in
// `claimed`). False for a record that cannot be read: the library fails on
// it the same way, without allocating by its claims.
bool ExtInodeClaimsTooMuchInlineData(TSK_FS_INFO* fs, TSK_INUM_T inum, uint64_t* claimed = nullptr);

}  // namespace qx
