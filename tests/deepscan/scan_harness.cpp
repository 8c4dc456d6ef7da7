/*
 * Builds byte images in memory, runs the deep scanner over them and turns the result into plain
 * values a test can compare. Filler and Plant make the image. ScanImage and
 * ScanSavingAfterEveryChunk put it behind a MemoryVolumeReader, let an AreaScan drive the scanner,
 * gather the files its callback hands over and pass them to Describe, which reads their bytes back
 * from the same volume. StoreForm and LoadForm convert an object to archive bytes and back, which
 * is how the resumed scan carries its scanner from one chunk to the next.
 */
#include "tests/deepscan/scan_harness.h"

#include <random>

#include "storage/archive/byte_stream.h"

namespace qx::test {

Bytes Filler(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    uint8_t value = static_cast<uint8_t>(random());
    // No 0xFF at all: so no FF D8 / FF D9 can form, whatever is planted next to it.
    if (value == 0xFF) value = 0x7F;
    bytes[i] = value;
  }
  return bytes;
}

void Plant(Bytes& image, uint64_t offset, const std::string& content) {
  // The image only grows: a plant that ends inside it overwrites bytes and keeps the length, and
  // one that starts past the end leaves zeros in the gap.
  if (image.size() < offset + content.size()) image.resize(offset + content.size());
  std::copy(content.begin(), content.end(), image.begin() + static_cast<ptrdiff_t>(offset));
}

void Plant(Bytes& image, uint64_t offset, const Bytes& content) { Plant(image, offset, AsString(content)); }

Bytes StoreForm(CAbstract& object, uint32_t schema) {
  MemorySink sink;
  Archive ar = Archive::ForStoring(sink);
  ar.SetObjectSchema(schema);
  object.Serialize(ar);
  ar.Flush();
  return sink.Take();
}

bool LoadForm(CAbstract& object, const Bytes& bytes, uint32_t schema) {
  MemorySource source(bytes);
  Archive ar = Archive::ForLoading(source);
  ar.SetObjectSchema(schema);
  object.Serialize(ar);
  return source.Remaining() == 0;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Utf8(const std::u16string& text) {
  std::string out;
  // Each UTF-16 unit is encoded by itself into one, two or three bytes: 0xE9 gives C3 A9, and
  // 0x20AC gives E2 82 AC.
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::vector<Carved> Describe(std::vector<std::unique_ptr<CAbstractFile>>& files, const VolumeReader& volume) {
  std::vector<Carved> out;
  for (auto& file : files) {
    Carved carved;
    carved.path = Utf8(file->GetPath());
    carved.size = file->size;
    // A file with no place or no extents keeps zero blocks and empty content; otherwise only the
    // first extent is described.
    const std::vector<FileExtent> extents = file->place ? file->place->extents : std::vector<FileExtent>{};
    if (!extents.empty()) {
      carved.startBlock = extents[0].start;
      carved.lengthBlocks = extents[0].length;
      std::string content(static_cast<size_t>(carved.size), '\0');
      const size_t got =
          volume.ReadAt(carved.startBlock * volume.BlockSize(), content.data(), content.size());
      // Cut to the count actually read, so content can be shorter than size when the file runs
      // past the end of the image.
      content.resize(got);
      carved.content = std::move(content);
    }
    out.push_back(std::move(carved));
  }
  return out;
}

std::vector<Carved> ScanImage(const Bytes& image, const ScanOptions& options) {
  MemoryVolumeReader volume(image, options.blockSize);
  CDeepScanner scanner(&volume, &options.exclusions);
  AreaScan scan(scanner, volume, options.chunkBytes);
  std::vector<std::unique_ptr<CAbstractFile>> all;
  scan.Run({{0, volume.BlockCount()}}, {}, [&](auto& files) {
    for (auto& file : files) all.push_back(std::move(file));
  });
  return Describe(all, volume);
}

std::vector<Carved> ScanSavingAfterEveryChunk(const Bytes& image, uint32_t blockSize, uint32_t chunkBytes) {
  MemoryVolumeReader volume(image, blockSize);
  const std::vector<AreaRun> area = {{0, volume.BlockCount()}};
  std::vector<std::unique_ptr<CAbstractFile>> found;
  AreaPosition position;
  Bytes saved;
  for (bool first = true; position.run < area.size(); first = false) {
    auto scanner =
        first ? std::make_unique<CDeepScanner>(&volume, nullptr) : std::make_unique<CDeepScanner>();
    if (!first) {
      if (!LoadForm(*scanner, saved)) return {};
      // The default constructor takes no volume, so a reloaded scanner gets one here, before it
      // scans on.
      scanner->SetVolume(&volume);
    }
    AreaScan scan(*scanner, volume, chunkBytes);
    // The returned position is the next pass's starting point; the loop ends once its run index
    // passes the single run in the area.
    position = scan.Run(
        area, position,
        [&](auto& files) {
          for (auto& file : files) found.push_back(std::move(file));
        },
        [](const AreaPosition&) { return true; });
    saved = StoreForm(*scanner);
  }
  return Describe(found, volume);
}

}  // namespace qx::test
