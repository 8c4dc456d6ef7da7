// CDeepAbstract: the common base of every deep-scan carver.
//
// One object of each carver class is registered in the scanner and tests every
// block (TestBlock). When a file's end is not known from its header, the
// registered carver starts a *carve*: a new object of its own class that the
// scanner feeds every following block (FeedBlock) until it reports the file
// (ReportFile + FinishCarve) or gives up (FinishCarve alone).
//
// Writing a carver: see carver_kit.h (rules, shared helpers) and
// carvers/README.md (one file, one table row, one sample builder).
//
// Not thread-safe: carvers run only on the deep-scan worker's carving task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deepscan/carved_file.h"
#include "deepscan/first_bytes.h"
#include "deepscan/volume_reader.h"

namespace qx {

class CDeepScanner;

// Text ids of the five result groups whose texts become the first folder of a
// carved file's path.
inline constexpr int32_t kGroupPictures = 10954;
inline constexpr int32_t kGroupVideo = 11014;
inline constexpr int32_t kGroupAudio = 11070;
inline constexpr int32_t kGroupDocuments = 11129;
inline constexpr int32_t kGroupArchives = 11193;

// ReadBytes never allocates more than this for one call; larger or negative
// counts read nothing and give no bytes.
inline constexpr int32_t kMaxReadBytes = 0x20000000;

class CDeepAbstract : public CAbstract {
  QX_DECLARE_SERIAL(CDeepAbstract)

 public:
  explicit CDeepAbstract(CDeepScanner* owner = nullptr, uint64_t startBlock = 0);
  ~CDeepAbstract() override;

  void Serialize(Archive& archive) override;

  // Continues a carve with the next block (or the rest of one). The base does nothing.
  virtual void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block);
  // Tests a block for the type's signature. The base recognises nothing.
  virtual bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block);
  // Whether this carver's TestBlock only collects: it never reports a file,
  // starts or ends a carve, or reads the scanner's carvers, carves or found
  // files, and always returns false (the catalog collectors). What it
  // collects then depends only on the blocks it sees and their order, not on
  // when it sees them beside other carvers, and the scanner hands it each
  // buffer whole (TestBuffer) before offering the buffer's blocks to the
  // others: a call per buffer in place of one per block.
  virtual bool OnlyCollects() const { return false; }
  // `length` bytes of whole blocks of the scanner's block size, the first
  // being block `firstBlock`. The base offers each to TestBlock in turn.
  virtual void TestBuffer(const uint8_t* bytes, size_t length, uint64_t firstBlock);
  // Whether a partition of this finder's kind starts at the byte `offset` of
  // `volume`; a new found file (no path) or none. Only the partition finders
  // override it.
  virtual std::unique_ptr<CAbstractFile> VerifyPartitionAt(const VolumeReader& volume, uint64_t offset);

  // Whether a carve of this class may go on after blocks it did not see (a
  // failed read, or a gap between the extents of the scanned area). Carves that
  // follow a file's bytes cannot: their place would cover bytes they never
  // checked. The FAT partition carve only waits for a block number.
  virtual bool SurvivesGap() const { return false; }
  // How a carve that does not survive a gap ends there: the base drops it; a
  // carve that already holds a whole file (a PDF following its updates)
  // reports that file.
  virtual void EndAtGap() { FinishCarve(); }

  // The bytes at fixed block offsets without which TestBlock does nothing
  // (first_bytes.h); declaring nothing means TestBlock sees every block. Asked
  // of registered carvers when the scanner (re)builds its dispatch.
  virtual void DeclareFirstBytes(FirstBytes& declaration) const;

  // Run once on every loaded carve when the loaded scanner gets its volume:
  // the place to rebuild state the saved form does not hold from the file's
  // bytes (ReadBytes from startBlock). The base has nothing to rebuild.
  virtual void RebuildAfterLoad();
  // Run once on every loaded registered carver at the same moment, after the
  // carves: the place to restore permission flags the saved form does not
  // hold. The base has nothing to restore.
  virtual void RebuildRegisteredAfterLoad();

  // Whether `other` is a carve of this one's kind, for the engine's bound on
  // carves in progress of one kind: the same class. The pattern carver's
  // definitions are kinds of their own.
  virtual bool SameCarveKind(const CDeepAbstract& other) const;
  // How many carves of this kind may be in progress at once. A header met
  // inside a file being carved may start a file of its own (a file within a
  // file), so a kind may have several; but headers repeated block after
  // block with no end would each be followed to the end of the disk, a pass
  // over the rest of the image per header. Past this many the oldest carve
  // of the kind ends as it would at a gap (EndAtGap): it has gone longest
  // without finding its end, and the newest are the files a nested header
  // starts.
  virtual size_t MostCarvesOfKind() const { return kMostCarvesOfAKind; }
  static constexpr size_t kMostCarvesOfAKind = 4;

  // Whether the engine drops this carve once its size passes the volume's
  // largest file (it could never be reported). Only a carve that reports
  // without that limit (the FAT partition carve) says no.
  virtual bool BoundedByLargestFile() const { return true; }

  void SetCustomName(std::u16string_view text);
  // Hands a carve made by the caller to the scanner; returns it (still usable
  // until it finishes).
  CDeepAbstract* StartCarve(std::unique_ptr<CDeepAbstract> carve);
  // Hands a new carve to the scanner and feeds it the block its file starts
  // in (`bytes`, `length` bytes of block `block`), which may already finish
  // it. False when the scanner did not take it.
  bool StartCarveAndFeed(std::unique_ptr<CDeepAbstract> carve, const uint8_t* bytes, int32_t length,
                         uint64_t block);
  // Marks this carve finished: it is fed no more, counted by no one and not
  // saved, and the scanner destroys it after the call that finished it
  // returns (so `this` stays valid until then).
  bool FinishCarve();
  bool IsFinished() const { return finished_; }
  void CancelCarvesOfSameType();
  bool HasCarveOfSameType() const;
  std::unique_ptr<CAbstractFilePlace> MakePlace() const;
  CDeepAbstract* GetRegisteredCarver();
  std::u16string GetTypeFolder(std::u16string_view extension);
  void ReportFile(std::u16string_view extension, int32_t groupTextId, std::unique_ptr<CAbstractFilePlace> place);
  // Keeps the check of the carve's first block (`bytes` bytes at `block`,
  // null when not in hand) for the file it reports, should the scanner not
  // read the file's checks back when it is reported (AddFoundFile); not
  // saved, so a carve that a resume brought back has only those.
  void KeepFirstBlockCheck(const uint8_t* block, size_t bytes);
  // `count` bytes of the volume at `offset` from this carver's start block;
  // always exactly that many (zero where the volume could not be read), none
  // for a count below 0 or above kMaxReadBytes.
  std::vector<uint8_t> ReadBytes(uint64_t offset, int32_t count) const;
  // The same, and how many bytes the volume really gave.
  std::vector<uint8_t> ReadBytes(uint64_t offset, int32_t count, size_t* bytesRead) const;
  // `count` bytes at `offset` of a file that starts at `block`, whose first
  // `length` bytes are `bytes`: taken from them when they hold the range (no
  // volume read), else read from the volume as ReadBytes does.
  std::vector<uint8_t> FileBytes(const uint8_t* bytes, int32_t length, uint64_t block, uint64_t offset,
                                 int32_t count) const;

  // Permission flags of a carver that reports several extensions: set by the
  // scanner for every extension that is not excluded. A carver without flags
  // (single extension) permits everything. Carvers whose saved form holds
  // their flags as fields of their own override it to set those fields.
  virtual void SetExtensionFlags(const std::vector<std::u16string>& extensions,
                         const std::vector<std::u16string>* exclusions);
  // Only the table ExtensionAllowed answers from, leaving the carver's own
  // flags as they are: a loaded carver keeps the flags its saved form held and
  // takes from the table only those its saved form does not hold.
  void SetExtensionTable(const std::vector<std::u16string>& extensions,
                         const std::vector<std::u16string>* exclusions);
  bool ExtensionAllowed(std::u16string_view extension) const;

  // How far before the fed bytes a carve may read (the look-behind contract,
  // carver_kit.h): one block of the scanner's block size. A loaded scan's
  // block size is data, so this is never a constant; every search that looks
  // back takes its limit from here.
  uint64_t LookBehindLimit() const { return OwnerBlockSize(); }
  // The largest file the volume can hold (a bound for a walk's size), or no
  // bound without an owner.
  uint64_t LargestFileSize() const;

  // Fields, in the order the model gives them.
  std::u16string customName;
  uint64_t fileTime = 0;
  CDeepScanner* owner = nullptr;
  uint64_t startBlock = 0;
  int32_t fileCounter = 0;
  uint64_t size = 0;

 protected:
  // Called at the end of SetExtensionFlags: a carver whose saved form holds
  // its permission flags as fields of its own copies them here.
  virtual void ExtensionFlagsSet() {}
  // The scanner's block size, or 512 when there is no owner yet.
  uint32_t OwnerBlockSize() const;
  // A carve that has grown past the largest file the volume can hold will be
  // refused by ReportFile anyway; carvers drop it instead of following it to
  // the end of the disk.
  bool GrewPastLargestFile() const;
  // Whether `other` is of this carver's class or of one derived from it.
  bool IsSameType(const CDeepAbstract& other) const;

 private:
  bool finished_ = false;
  // The check KeepFirstBlockCheck took: of the block startCheckBlock_, over
  // startCheckBytes_ bytes (0: none).
  uint64_t startCheckBlock_ = 0;
  uint32_t startCheckBytes_ = 0;
  uint64_t startCheckHash_ = 0;
  std::vector<std::u16string> flaggedExtensions_;
  std::vector<bool> extensionFlags_;
};

// What every carver class of CDeepAbstract opens with: the class record that
// gives its saved form its name (QX_DECLARE_SERIAL), the base's constructors
// (a carver or carve is made with its scanner and first block, nothing
// more), and the two functions every carver has: its block test and the
// first bytes that test needs. The class's public part stays open after it,
// for what the carver adds (Serialize, FeedBlock, its fields):
//
//   class CDeepXYZ : public CDeepAbstract {
//     QX_DECLARE_CARVER(CDeepXYZ)
//     void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
//     ...
//   };
#define QX_DECLARE_CARVER(ClassName)                                             \
  QX_DECLARE_SERIAL(ClassName)                                                   \
                                                                                 \
 public:                                                                         \
  using CDeepAbstract::CDeepAbstract;                                            \
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override; \
  void DeclareFirstBytes(FirstBytes& declaration) const override;

// The same for a carver whose carves follow their file block by block
// (FeedBlock) and are saved mid-file with what their walk holds (Serialize).
#define QX_DECLARE_CARVER_WITH_CARVES(ClassName)                                 \
  QX_DECLARE_CARVER(ClassName)                                                   \
  void Serialize(Archive& archive) override;                                     \
  void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;

// The position of the first occurrence of `pattern` in `bytes[0..length)`, or
// none. Never reads outside the range.
std::optional<size_t> FindBytes(const uint8_t* bytes, size_t length, const uint8_t* pattern,
                                size_t patternLength);

// Whether `first` followed by `second` starts at some offset below `starts`
// (reads bytes[0..starts]). A quick test before FindBytes where nearly every
// search finds nothing: a pattern that starts with these two bytes can only
// be found where this says yes.
bool HoldsPairStart(const uint8_t* bytes, size_t starts, uint8_t first, uint8_t second);

// The UTF-16 form of a plain ASCII text (format strings, extensions).
std::u16string AsciiToU16(std::string_view text);

}  // namespace qx
