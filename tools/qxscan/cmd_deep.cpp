// qxscan deep: deep-scans an image (the free space of its file system, or the
// whole image when it has none) and writes every carved file below the output
// folder at its results path; qxscan resume continues a saved deep scan. The
// work is scancontrol's DeepScanThread, run as the program runs it; the copy
// is the recovery worker's. This file parses and prints.
//
// Rows: path, size, first block, blocks (the block size is on stderr; the
// exFAT and FAT32 catalog rebuilds' files count in image sectors), note (the
// file's error text when it was not written whole, else what its content was
// compared with: "compared in N samples of 4 KiB; ..." or "compared whole
// ..."; empty when nothing was written or compared). Everything
// else (progress, timing, the finders' and the rebuild's log) goes to stderr.
// --save FILE receives every automatic save, and the scan at its end or at
// the stop that --stop-after asks for. A resume finds its image by the saved
// disk key among this machine's disks and the images qxscan scanned before,
// or takes it from --disk; it prints (and writes) every file of the result.
// Exit: 0 done (or stopped and saved), 1 when a file or the saved scan could
// not be written, 2 on a usage error, an unreadable source, a refused
// destination or a saved scan of another disk.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/scan/headless_scan.h"
#include "scancontrol/session/save_session.h"
#include "storage/disks/part.h"
#include "storage/disks/partition_discovery.h"
#include "storage/fsscan/content_verification.h"
#include "storage/model/abstract_file.h"
#include "storage/model/saved_scan.h"
#include "storage/model/scanner_rezult.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/heap_for_many_files.h"
#include "tools/qxscan/recover_rows.h"

namespace qxscan {
namespace {

using namespace qx;

struct DeepOptions {
  ScanSourceChoice source;
  std::string savedScan;  // resume: the saved scan
  std::string out;
  std::u16string exclusions;  // ';'-separated
  std::string saveTo;
  std::optional<uint64_t> stopAfterBytes;
  bool fat32Rebuild = true;
};

void PrintRow(const CAbstractFile& file) {
  const FileExtent extent =
      file.place && !file.place->extents.empty() ? file.place->extents[0] : FileExtent{};
  std::printf("%s\t%llu\t%llu\t%llu\t%s\n", Utf16ToUtf8(file.GetPath()).c_str(),
              static_cast<unsigned long long>(file.size), static_cast<unsigned long long>(extent.start),
              static_cast<unsigned long long>(extent.length), RowText(RecoveredFileNote(file)).c_str());
}

bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoull(text);
  return true;
}

// Parses the options both commands share; the first word without a dash
// goes to `positional`. Empty on success, else the usage error.
std::string ParseOptions(const std::vector<std::string>& args, DeepOptions& options, std::string& positional,
                         bool allowScanOptions) {
  std::string disk;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool scanOption = arg == "--exclude" || arg == "--save" || arg == "--stop-after";
    if (arg == "--offset" || arg == "--part" || arg == "--out" || arg == "--disk" ||
        (scanOption && allowScanOptions)) {
      if (i + 1 >= args.size()) return arg + " needs a value";
      const std::string& v = args[++i];
      uint64_t number = 0;
      const bool numeric = arg == "--offset" || arg == "--part" || arg == "--stop-after";
      if (numeric && !ParseNumber(v, number)) return "bad number for " + arg + ": " + v;
      if (arg == "--offset") options.source.offset = number;
      if (arg == "--part") options.source.part = number;
      if (arg == "--stop-after") options.stopAfterBytes = number;
      if (arg == "--out") options.out = v;
      if (arg == "--disk") {
        if (!disk.empty()) return "more than one image given";
        disk = v;
      }
      if (arg == "--save") {
        if (v.empty()) return "--save needs a file name";
        options.saveTo = v;
      }
      if (arg == "--exclude") {
        // ',' separates too, as the driver always allowed.
        std::string list = v;
        for (char& c : list)
          if (c == ',') c = ';';
        options.exclusions = Utf8ToUtf16(list);
      }
    } else if (arg == "--no-fat32-rebuild" && allowScanOptions) {
      options.fat32Rebuild = false;
    } else if (!arg.empty() && arg[0] == '-') {
      return "unknown option " + arg;
    } else if (positional.empty()) {
      positional = arg;
    } else {
      return "more than one " + std::string(allowScanOptions ? "image" : "saved scan") + " given";
    }
  }
  if (options.source.offset && options.source.part) return "--offset and --part exclude each other";
  options.source.image = disk;
  return {};
}

// Says on stderr what was scanned: the file system, its block size and free
// space, or the raw bytes of a disk without one.
void DescribeArea(const CPart& partition, const CScannerRezult& result) {
  const TSK_FS_INFO* fsInfo = partition.fileSystem.FsInfo();
  if (!fsInfo) return;
  uint64_t blocks = 0;
  const size_t runs = result.area ? result.area->extents.size() : 0;
  if (result.area)
    for (const FileExtent& extent : result.area->extents) blocks += extent.length;
  if (fsInfo->ftype == TSK_FS_TYPE_RAW)
    std::fprintf(stderr, "qxscan deep: no file system, %llu bytes at %llu in %u-byte blocks\n",
                 static_cast<unsigned long long>(fsInfo->block_count) * fsInfo->block_size,
                 static_cast<unsigned long long>(fsInfo->offset), fsInfo->block_size);
  else
    std::fprintf(stderr, "qxscan deep: %s file system, %u-byte blocks, %llu free blocks in %zu runs\n",
                 FileSystemTypeName(fsInfo).c_str(), fsInfo->block_size,
                 static_cast<unsigned long long>(blocks), runs);
}

// Prints every file of the result and writes them below `out`; the exit code.
int Finish(HeadlessScan& scan, const DeepOptions& options, bool stopped, double seconds) {
  CScannerRezult* result = scan.Result();
  if (!result) return Fail("the deep scan could not start (see the lines above)");
  DescribeArea(*scan.Partition(), *result);
  bool writeFailed = false;
  if (!options.saveTo.empty() && !result->saved.load()) {
    // The user asked for the file: it is written also when the scan has no
    // files yet (an automatic save skips those), so a resume can continue.
    std::string error;
    KeepDiskFingerprint(scan.Frame(), *result);
    if (!SaveObjectToFile(*result, options.saveTo, &error)) {
      std::fprintf(stderr, "qxscan deep: cannot save %s: %s\n", options.saveTo.c_str(), error.c_str());
      writeFailed = true;
    }
  }
  const std::vector<CAbstractFile*> files = result->SnapshotFiles();
  if (!options.out.empty() && !files.empty() &&
      !RecoverFiles(scan.Frame(), *result, scan.Partition()->fileSystem, files, options.out))
    writeFailed = true;
  std::printf("path\tsize\tstart\tblocks\tnote\n");
  for (const CAbstractFile* file : files) {
    if (!file->errorText.empty())
      std::fprintf(stderr, "qxscan deep: %s: %s\n", Utf16ToUtf8(file->GetPath()).c_str(),
                   Utf16ToUtf8(file->errorText).c_str());
    PrintRow(*file);
  }
  const double bytes = result->bytesScanned;
  std::fprintf(stderr, "qxscan deep: %zu files, %.0f bytes scanned, %.3f s this session (%.1f MB/s)%s\n",
               files.size(), bytes, seconds, seconds > 0 ? bytes / seconds / 1e6 : 0.0,
               stopped ? ", stopped" : "");
  if (std::fflush(stdout) != 0) return Fail("cannot write the output");
  return writeFailed ? 1 : 0;
}

// Refuses an output folder or save path on the storage being read; empty
// when both are fine.
std::string CheckOutputs(HeadlessScan& scan, const DeepOptions& options) {
  const std::vector<platform::StoragePiece> storage = SourceStorage(scan.Partition()->fileSystem);
  if (!options.out.empty()) {
    std::string problem = MakeDestinationFolder(storage, options.out);
    if (!problem.empty()) return problem;
  }
  if (!options.saveTo.empty()) {
    std::string problem = OutputFileProblem(storage, options.saveTo);
    if (!problem.empty()) return "cannot save " + options.saveTo + ": " + problem;
  }
  return {};
}

int Run(HeadlessScan& scan, const DeepOptions& options, bool newScan) {
  const std::string refused = CheckOutputs(scan, options);
  if (!refused.empty()) return Fail(refused);
  ScanEnvironment& env = scan.Environment();
  const std::string saveTo = options.saveTo;
  env.autoSave = [saveTo](MainFrameState& frame) {
    if (!saveTo.empty()) AutoSaveSession(frame, saveTo);
  };
  const std::u16string exclusions = options.exclusions;
  env.excludeListSetting = [exclusions] { return std::optional<std::u16string>(exclusions); };
  env.stopAfterBytes = options.stopAfterBytes;
  env.fat32Rebuild = options.fat32Rebuild;
  const auto started = std::chrono::steady_clock::now();
  scan.RunDeepScan(newScan);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const bool stopped = scan.Frame().stopRequested.load() != 0;
  // The stop was the scan's; the copy that follows must not take it for a
  // cancel.
  scan.Frame().stopRequested = 0;
  return Finish(scan, options, stopped, seconds);
}

constexpr char kDeepUsage[] =
    "(IMAGE | --disk IMAGE) [--offset BYTES | --part N] --out DIR [--exclude LIST] [--save FILE] "
    "[--stop-after BYTES] [--no-fat32-rebuild]";
constexpr char kResumeUsage[] = "FILE.qxwscan [--disk IMAGE] [--out DIR]";

int RunDeep(const std::vector<std::string>& args) {
  DeepOptions options;
  std::string image;
  const std::string problem = ParseOptions(args, options, image, true);
  if (!problem.empty()) return Fail(problem);
  // --disk IMAGE is an older spelling of the image argument.
  if (!image.empty() && !options.source.image.empty()) return Fail("more than one image given");
  if (options.source.image.empty()) options.source.image = image;
  if (options.source.image.empty() || options.out.empty()) return FailUsage("deep");
  PrepareHeapForManyFiles();  // the FAT32 catalog rebuild can list millions of files
  options.source.preferVolumeAtStart = true;
  HeadlessScan scan;
  const std::string opened = scan.Open(options.source);
  if (!opened.empty()) return Fail(opened);
  return Run(scan, options, /*newScan=*/true);
}

int RunResume(const std::vector<std::string>& args) {
  DeepOptions options;
  const std::string problem = ParseOptions(args, options, options.savedScan, false);
  if (!problem.empty()) return Fail(problem);
  if (options.savedScan.empty()) return FailUsage("resume");
  PrepareHeapForManyFiles();
  HeadlessScan scan;
  const std::string opened = scan.OpenSavedDeepScan(options.savedScan, options.source.image);
  if (!opened.empty()) return Fail(opened);
  if (const CScannerRezult* result = scan.Result(); result && !result->diskChangedSinceScan.empty())
    std::fprintf(stderr, "qxscan resume: %s\n", result->diskChangedSinceScan.c_str());
  return Run(scan, options, /*newScan=*/false);
}

const CommandRegistration deepRegistration(
    {"deep", kDeepUsage, "deep-scan an image and write the carved files below DIR (save and stop on request)",
     false, RunDeep});
const CommandRegistration resumeRegistration(
    {"resume", kResumeUsage,
     "continue a saved deep scan (its image found by its key), printing (and writing) every file of it",
     false, RunResume});

}  // namespace
}  // namespace qxscan
