// qxscan deep: deep-scans an image (the free space of its file system, or the
// whole image when it has none) and writes every carved file below the output
// folder at its results path; qxscan resume continues a saved deep scan. The
// work is scancontrol's RunDeepScan; this file parses and prints.
//
// Rows: path, size, first block, blocks (the block size is on stderr; the
// exFAT and FAT32 catalog rebuilds' files count in image sectors). Everything else
// (progress, timing, the finders' and the rebuild's log) goes to stderr.
// Exit: 0 done (or stopped and saved), 1 when a file or the saved scan could
// not be written, 2 on a usage error, an unreadable source, a refused
// destination or a saved scan of another disk.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/text_codec.h"
#include "scancontrol/deepscan/deep_scan_run.h"
#include "storage/model/abstract_file.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/heap_for_many_files.h"

namespace qxscan {
namespace {

using namespace qx;

std::vector<std::u16string> SplitList(const std::string& text) {
  std::vector<std::u16string> items;
  std::string item;
  for (char c : text + ";") {
    if (c == ';' || c == ',') {
      if (!item.empty()) items.push_back(Utf8ToUtf16(item));
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  return items;
}

void PrintRow(const CAbstractFile& file) {
  const FileExtent extent =
      file.place && !file.place->extents.empty() ? file.place->extents[0] : FileExtent{};
  std::printf("%s\t%llu\t%llu\t%llu\n", Utf16ToUtf8(file.GetPath()).c_str(),
              static_cast<unsigned long long>(file.size), static_cast<unsigned long long>(extent.start),
              static_cast<unsigned long long>(extent.length));
}

// Parses the options both commands share into `job`; the first word without
// a dash goes to `positional`. Empty on success, else the usage error.
std::string ParseJob(const std::vector<std::string>& args, DeepScanJob& job, std::string& positional,
                     bool allowScanOptions) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool scanOption = arg == "--exclude" || arg == "--save" || arg == "--stop-after";
    if (arg == "--offset" || arg == "--part" || arg == "--out" || arg == "--disk" ||
        (scanOption && allowScanOptions)) {
      if (i + 1 >= args.size()) return arg + " needs a value";
      const std::string& v = args[++i];
      try {
        size_t used = 0;
        if (arg == "--offset") job.offset = std::stoull(v, &used);
        if (arg == "--part") job.part = std::stoi(v, &used);
        if (arg == "--stop-after") job.stopAfterBytes = std::stoull(v, &used);
        if (used != 0 && used != v.size()) return "bad number for " + arg + ": " + v;
      } catch (const std::exception&) {
        return "bad number for " + arg + ": " + v;
      }
      if (arg == "--out") job.out = v;
      if (arg == "--exclude") job.exclusions = SplitList(v);
      if (arg == "--disk") job.image = v;
      if (arg == "--save") job.saveTo = v;
    } else if (arg == "--no-fat32-rebuild" && allowScanOptions) {
      job.fat32Rebuild = false;
    } else if (!arg.empty() && arg[0] == '-') {
      return "unknown option " + arg;
    } else if (positional.empty()) {
      positional = arg;
    } else {
      return "more than one " + std::string(allowScanOptions ? "image" : "saved scan") + " given";
    }
  }
  if (job.offset && job.part) return "--offset and --part exclude each other";
  return {};
}

int Run(const DeepScanJob& job) {
  // The header goes out with the first row, or after a scan that found
  // nothing: a refused run prints no table at all.
  bool headerPrinted = false;
  auto printHeader = [&] {
    if (!headerPrinted) std::printf("path\tsize\tstart\tblocks\n");
    headerPrinted = true;
  };
  const DeepScanOutcome outcome = RunDeepScan(
      job,
      [&](const CAbstractFile& file) {
        printHeader();
        PrintRow(file);
      },
      stderr);
  if (!outcome.error.empty()) return Fail(outcome.error);
  printHeader();
  std::fprintf(
      stderr,
      "qxscan deep: %llu files, %llu bytes scanned, %.3f s this session (%.1f MB/s), %llu unreadable "
      "chunks%s\n",
      static_cast<unsigned long long>(outcome.files), static_cast<unsigned long long>(outcome.bytesScanned),
      outcome.seconds, outcome.seconds > 0 ? outcome.bytesScanned / outcome.seconds / 1e6 : 0.0,
      static_cast<unsigned long long>(outcome.failedChunks), outcome.stopped ? ", stopped" : "");
  if (std::fflush(stdout) != 0) return Fail("cannot write the output");
  return outcome.writeFailed ? 1 : 0;
}

constexpr char kDeepUsage[] =
    "(IMAGE | --disk IMAGE) [--offset BYTES | --part N] --out DIR [--exclude LIST] [--save FILE] "
    "[--stop-after BYTES] [--no-fat32-rebuild]";
constexpr char kResumeUsage[] = "FILE.qxwscan --disk IMAGE [--offset BYTES | --part N] [--out DIR]";

int RunDeep(const std::vector<std::string>& args) {
  DeepScanJob job;
  std::string image;
  const std::string problem = ParseJob(args, job, image, true);
  if (!problem.empty()) return Fail(problem);
  // --disk IMAGE is an older spelling of the image argument.
  if (!image.empty() && !job.image.empty()) return Fail("more than one image given");
  if (job.image.empty()) job.image = image;
  if (job.image.empty() || job.out.empty()) return FailUsage("deep");
  PrepareHeapForManyFiles();  // the FAT32 catalog rebuild can list millions of files
  return Run(job);
}

int RunResume(const std::vector<std::string>& args) {
  DeepScanJob job;
  const std::string problem = ParseJob(args, job, job.resumeFrom, false);
  if (!problem.empty()) return Fail(problem);
  if (job.resumeFrom.empty() || job.image.empty())
    return FailUsage("resume");
  return Run(job);
}

const CommandRegistration deepRegistration(
    {"deep", kDeepUsage, "deep-scan an image and write the carved files below DIR (save and stop on request)",
     false, RunDeep});
const CommandRegistration resumeRegistration(
    {"resume", kResumeUsage, "continue a saved deep scan of IMAGE, printing (and writing) every file of it",
     false, RunResume});

}  // namespace
}  // namespace qxscan
