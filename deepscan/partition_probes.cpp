/*
 * Wraps each partition finder in a probe tied to one volume, so that the lost-partition search can
 * ask about byte offsets without knowing the finders. A probe owns its finder but only refers to
 * the volume.
 */
#include "deepscan/partition_probes.h"

#include <string>

#include "deepscan/partition_finders.h"

namespace qx {
namespace {

// A successful check overwrites the finder's size and layout fields, so a probe keeps state
// between calls and threads must not share one.
class FinderProbe final : public PartitionProbe {
 public:
  FinderProbe(std::unique_ptr<CDeepAbstract> finder, const VolumeReader& volume, std::string kind)
      : finder_(std::move(finder)), volume_(volume), kind_(std::move(kind)) {}

  std::unique_ptr<CAbstractFile> VerifyPartitionAt(uint64_t byteOffset) override {
    return finder_->VerifyPartitionAt(volume_, byteOffset);
  }
  std::string KindName() const override { return kind_; }

 private:
  std::unique_ptr<CDeepAbstract> finder_;  // made with no owning scanner and start block 0
  const VolumeReader& volume_;
  std::string kind_;
};

}  // namespace

// The finders have no owner, so they can verify offsets, but their TestBlock would return false.
std::vector<std::unique_ptr<PartitionProbe>> MakeLostPartitionProbes(const VolumeReader& volume) {
  std::vector<std::unique_ptr<PartitionProbe>> probes;
  probes.push_back(std::make_unique<FinderProbe>(std::make_unique<CDeepFatPartition>(), volume, "FAT"));
  probes.push_back(std::make_unique<FinderProbe>(std::make_unique<CDeepHfspPartition>(), volume, "HFS+"));
  probes.push_back(std::make_unique<FinderProbe>(std::make_unique<CDeepExtPartition>(), volume, "EXT"));
  probes.push_back(std::make_unique<FinderProbe>(std::make_unique<CDeepNtfsPartition>(), volume, "NTFS"));
  return probes;
}

}  // namespace qx
