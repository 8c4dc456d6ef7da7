/*
 * Builds a disk image from sample files in random fill and compares a scan's finds with it.
 * PlantSamples first fixes every start block, then makes fill of the resulting size and lays the
 * files over it. The PlantedImage it returns carries the list of files that CheckPlanted later
 * looks up by start block, size and MD5. KeysOf reduces finds to values that two scans can be
 * compared by.
 */
#include "tests/deepscan/planted_image.h"

#include <ostream>
#include <random>

#include "tests/support/samples.h"

namespace qx::test {

PlantedImage PlantSamples(const std::vector<CarverSample>& samples, const PlantLayout& layout) {
  PlantedImage image;
  image.blockSize = layout.blockSize;
  const uint64_t block = layout.blockSize;
  // The lower bound of 1 keeps the divisions below valid when a block is larger than a chunk.
  const uint64_t chunkBlocks = std::max<uint64_t>(1, layout.chunkBytes / layout.blockSize);
  std::mt19937_64 random(layout.seed);

  uint64_t nextFree = 2;  // leave the first blocks to the fill
  for (size_t i = 0; i < samples.size(); ++i) {
    const CarverSample& sample = samples[i];
    uint64_t start = nextFree;
    switch (i % 3) {
      case 0:  // in the last block of a chunk
        // With 128 blocks to a chunk and nextFree at 2 this gives block 127, so a file longer than
        // one block crosses into the next chunk.
        start = (nextFree / chunkBlocks + 1) * chunkBlocks - 1;
        if (start < nextFree) start += chunkBlocks;
        break;
      case 1:  // back to back
        break;
      default:  // after a gap
        start += 1 + random() % 8;
        break;
    }
    // The trailer takes up room on disk but is not part of the expected content recorded below.
    const uint64_t bytes = sample.file.size() + sample.trailer.size();
    image.files.push_back({sample.label, sample.extension, start, sample.file});
    // Rounds up to whole blocks: 1000 bytes in blocks of 512 take 2, and the slack keeps its
    // random fill.
    nextFree = start + (bytes + block - 1) / block;
  }
  // Fill, then a few blocks after the last file.
  const uint64_t totalBlocks = nextFree + 4;
  const std::string fill = RandomBytes(static_cast<size_t>(totalBlocks * block), layout.seed * 7919 + 1);
  image.bytes.assign(fill.begin(), fill.end());
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint64_t at = image.files[i].startBlock * block;
    Plant(image.bytes, at, samples[i].file);
    Plant(image.bytes, at + samples[i].file.size(), samples[i].trailer);
  }
  return image;
}

PlantCheck CheckPlanted(const PlantedImage& image, const std::vector<Carved>& found) {
  PlantCheck check;
  std::vector<bool> matched(found.size(), false);
  for (const PlantedFile& file : image.files) {
    const std::string where = file.label + " at block " + std::to_string(file.startBlock);
    const std::string md5 = Md5Hex(AsString(file.content));
    bool atBlock = false;
    bool whole = false;
    // Several finds may share a start block, so the search goes on past wrong ones until one
    // matches whole. A wrong extension is a failure of its own, but the file still counts as
    // matched.
    for (size_t f = 0; f < found.size() && !whole; ++f) {
      if (found[f].startBlock != file.startBlock) continue;
      atBlock = true;
      if (found[f].size == file.content.size() && Md5Hex(found[f].content) == md5) {
        whole = true;
        matched[f] = true;
        const std::string& path = found[f].path;
        const std::string suffix = "." + file.extension;
        if (path.size() < suffix.size() ||
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
          check.failures.push_back(where + ": found as " + path + ", not ." + file.extension);
      }
    }
    if (!whole) check.failures.push_back(where + (atBlock ? ": found with other bytes" : ": not found"));
  }
  for (size_t f = 0; f < found.size(); ++f) {
    // Also lists finds that start at a planted block but hold other bytes.
    if (!matched[f])
      check.others.push_back(found[f].path + " at block " + std::to_string(found[f].startBlock) + ", " +
                             std::to_string(found[f].size) + " bytes");
  }
  return check;
}

// Keeps the scan's order, so comparing two results also compares the order of their finds.
std::vector<FoundKey> KeysOf(const std::vector<Carved>& carved) {
  std::vector<FoundKey> keys;
  for (const Carved& c : carved)
    keys.push_back({c.path, c.size, c.startBlock, c.lengthBlocks, Md5Hex(c.content)});
  return keys;
}

std::ostream& operator<<(std::ostream& out, const FoundKey& key) {
  return out << key.path << " " << key.size << " bytes at " << key.start << "+" << key.length;
}

}  // namespace qx::test
