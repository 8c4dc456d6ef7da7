/*
 * Reads a found file's content through The Sleuth Kit by its metadata address instead of by
 * extents. Open looks up the address kept with the file, opens that record and hands out a reader
 * only if the record still matches the file. Read then serves byte ranges from the record's
 * default data attribute, all or nothing.
 */
#include "storage/fsscan/file_api_reader.h"

#include "storage/fsscan/abstract_file_system.h"
#include "storage/model/abstract_file.h"

namespace qx {

bool ReadsThroughFileSystem(const CAbstractFile& file) {
  return file.FindAttribute(MetadataAddress) != nullptr;
}

FileApiReader::~FileApiReader() {
  // file_ is still null when Open drops a reader whose record would not open. data_ belongs to
  // file_, so it is not freed separately and must not be used after this close.
  if (file_) tsk_fs_file_close(file_);
}

std::unique_ptr<FileApiReader> FileApiReader::Open(const CAbstractFileSystem& fs, const CAbstractFile& file,
                                                   std::string* why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    tsk_error_reset();
    return nullptr;
  };
  const CVarObj* address = file.FindAttribute(MetadataAddress);
  if (!address) return fail("the file has no metadata address to read it by");
  TSK_FS_INFO* info = fs.FsInfo();
  if (!info) return fail("the file system is not open");
  if (address->value < info->first_inum || address->value > info->last_inum)
    return fail("the file's metadata address lies outside the file system");

  std::unique_ptr<FileApiReader> reader(new FileApiReader);
  reader->file_ = tsk_fs_file_open_meta(info, nullptr, static_cast<TSK_INUM_T>(address->value));
  if (!reader->file_ || !reader->file_->meta) return fail("the file's metadata record cannot be read");
  const TSK_FS_META* meta = reader->file_->meta;
  const CVarObj* sequence = file.FindAttribute(MetadataSequence);
  // The sequence is compared only when the file carries one. A negative size is refused before the
  // cast would turn it into a huge number.
  if ((sequence && sequence->value != meta->seq) || meta->size < 0 ||
      static_cast<uint64_t>(meta->size) != file.size)
    return fail("the file's metadata record now describes another file");
  reader->data_ = tsk_fs_file_attr_get(reader->file_);
  if (!reader->data_) return fail("the file's metadata record holds no data");
  // The compression unit counts clusters; a damaged record must not make
  // the retry piece larger than a copy's chunk.
  constexpr uint64_t kMaxRetryBytes = 1 << 20;
  const uint64_t block = info->block_size > 0 ? info->block_size : 512;
  reader->retryBytes_ = block;
  // Dividing the limit keeps the product from overflowing: with 4096-byte blocks a compsize up to
  // 256 passes, and 16 gives 65536 bytes. Otherwise the piece stays one block.
  if ((reader->data_->flags & TSK_FS_ATTR_COMP) && reader->data_->nrd.compsize > 0 &&
      reader->data_->nrd.compsize <= kMaxRetryBytes / block)
    reader->retryBytes_ = reader->data_->nrd.compsize * block;
  tsk_error_reset();
  return reader;
}

bool FileApiReader::Read(uint64_t offset, void* buffer, size_t length) const {
  if (length == 0) return true;
  uint64_t end = 0;
  if (__builtin_add_overflow(offset, uint64_t{length}, &end) || end > static_cast<uint64_t>(INT64_MAX))
    return false;
  const ssize_t got = tsk_fs_attr_read(data_, static_cast<TSK_OFF_T>(offset), static_cast<char*>(buffer),
                                       length, TSK_FS_FILE_READ_FLAG_NONE);
  // A short read fails too, though part of the buffer may already be overwritten.
  if (got < 0 || static_cast<size_t>(got) != length) {
    tsk_error_reset();
    return false;
  }
  return true;
}

}  // namespace qx
