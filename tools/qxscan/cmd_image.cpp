// qxscan image SOURCE [--offset B | --part N] --out FILE
//
// Copies the file-system area of a partition of SOURCE (a disk, a partition
// or an image file, opened read-only) byte for byte into FILE, as the
// program's "Backup into recoverable disk image" does. SOURCE alone images
// the whole disk; --part N takes the Nth partition of `qxscan disks`;
// --offset B the file system at byte B.
//
// Prints one row: path, bytes, unreadable bytes, result (complete, partial:
// unreadable ranges written as zeros, failed, cancelled). Every unreadable
// range goes to stderr as "unreadable<TAB>source offset<TAB>length<TAB>image
// offset". Exit 0 for a complete image, 1 when it was kept with
// unreadable ranges, 2 for usage errors and a refused destination (on the
// source, on FAT when 4 GiB or more, not enough space, not a regular file),
// 3 when no image was made (nothing is left at FILE then; an older file
// there stays; only when the image was written whole but its folder could
// not be synced after it was named does it stay, and stderr says so). A
// file-size limit (ulimit -f) fails the copy instead of killing the
// program; the first interrupt (Ctrl-C), SIGTERM or SIGHUP cancels the copy
// (its pending file removed), the row is printed whole all the same, and
// the exit status is 128 + the signal's number (143 for SIGTERM) with a
// last line on stderr saying whether an image was made (see
// cancelling_signals.h).
#include <cstdio>
#include <cstring>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "scancontrol/imaging/create_disk_image.h"
#include "scancontrol/imaging/image_checks.h"
#include "session/main_frame_state.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/partition_discovery.h"
#include "tools/qxscan/cancelling_signals.h"
#include "tools/qxscan/command.h"
#include "tools/qxscan/quick_scan_session.h"
#include "tools/qxscan/whole_rows.h"

namespace qxscan {
namespace {

constexpr char kUsage[] = "SOURCE [--offset B | --part N] --out FILE";

// The partition to image: the numbered one, the one at the offset (opened
// there when discovery did not list it), or the whole disk.
qx::CPart* ChoosePartition(qx::CDisk& disk, const ScanSource& source, std::unique_ptr<qx::CPart>& opened) {
  const std::vector<qx::CPart*> parts = disk.Partitions();
  if (source.partNumber) {
    if (source.partNumber > parts.size())
      return Fail("partition " + std::to_string(source.partNumber) + " does not exist (1 to " +
                  std::to_string(parts.size()) + ")"),
             nullptr;
    return parts[source.partNumber - 1];
  }
  if (!source.offsetGiven) return disk.wholeDisk.get();
  for (qx::CPart* part : parts)
    if (part->fsOffset == source.offset && !part->HasNoFileSystem()) return part;
  qx::TskFileSystemPtr fileSystem = qx::OpenFileSystemAt(disk.image.get(), source.offset);
  if (!fileSystem) return Fail("no file system at offset " + std::to_string(source.offset)), nullptr;
  opened = std::make_unique<qx::CPart>(&disk, std::move(fileSystem), nullptr);
  return opened.get();
}

// A refused destination: its reason, or the program's own text for it.
std::string RefusalText(const qx::ImageDestinationCheck& check) {
  switch (check.verdict) {
    case qx::ImageDestinationVerdict::kFatTooSmall:
      return qx::Utf16ToUtf8(qx::LoadUiStringOneLine(qx::kTextFatTooSmall));
    case qx::ImageDestinationVerdict::kNotEnoughSpace:
      return "not enough free space in the destination folder";
    default:
      return qx::Utf16ToUtf8(check.reason);
  }
}

const char* ResultWord(const qx::DiskImageOutcome& outcome) {
  switch (outcome.result) {
    case qx::DiskImageResult::kCreated:
      return outcome.unreadable.empty() ? "complete" : "partial";
    case qx::DiskImageResult::kCancelled:
      return "cancelled";
    default:
      return "failed";
  }
}

int RunImage(const std::vector<std::string>& args) {
  ScanSource source;
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    const int taken = TakeSourceOption(args, i, source);
    if (taken < 0) return 2;
    if (taken > 0) continue;
    if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else {
      return Fail("unknown option " + args[i]);
    }
  }
  if (source.image.empty() || out.empty()) return Fail(std::string("usage: qxscan image ") + kUsage);
  if (source.partNumber && source.offsetGiven) return Fail("--offset and --part exclude each other");
  if (source.sectorSize) return Fail("image takes the source's own sector size; --sector-size is not used");

  qx::CDriveRoute drives;
  if (!drives.AddDiskImage(source.image)) return Fail(source.image + ": cannot be opened as a disk or image");
  std::unique_ptr<qx::CPart> opened;
  qx::CPart* part = ChoosePartition(*drives.allDisks.front(), source, opened);
  if (!part) return 2;

  const qx::ImageDestinationCheck check =
      qx::CheckImageDestination(part->fileSystem, qx::FileSystemSizeBytes(part->fileSystem.FsInfo()), out);
  if (check.verdict != qx::ImageDestinationVerdict::kAccepted) return Fail(out + ": " + RefusalText(check));

  qx::MainFrameState frame;
  qx::SetTheMainFrame(&frame);
  frame.SelectPartition(part, part->GetDisplayName(), part->size, &part->fileSystem);
  // Held through the row: a signal while it is printed must not cut it.
  CancellingSignals cancel(frame, "beside " + out + " (the next image into that folder removes it)");
  const qx::DiskImageOutcome outcome = qx::CreateDiskImage(frame, out);
  frame.SelectPartition(nullptr, {}, 0, nullptr);
  qx::SetTheMainFrame(nullptr);
  const bool made = outcome.result == qx::DiskImageResult::kCreated;
  cancel.RowsBegin(
      1, made ? "the image had been written and named " + out + " before its row" : "no image was made");

  uint64_t unreadableBytes = 0;
  for (const qx::UnreadableRange& range : outcome.unreadable) {
    unreadableBytes += range.length;
    std::fprintf(
        stderr, "unreadable\t%llu\t%llu\t%llu\n", static_cast<unsigned long long>(range.sourceOffset),
        static_cast<unsigned long long>(range.length), static_cast<unsigned long long>(range.imageOffset));
  }
  if (!made && !outcome.error.empty())
    std::fprintf(stderr, "qxscan image: %s\n", qx::Utf16ToUtf8(outcome.error).c_str());
  WholeRows rows([&cancel](uint64_t printed) { cancel.RowsPrinted(printed); });
  rows.Heading("path\tbytes\tunreadable\tresult");
  rows.Add(out + "\t" + std::to_string(outcome.imageBytes) + "\t" + std::to_string(unreadableBytes) + "\t" +
           ResultWord(outcome));
  if (!rows.Finish()) return Fail(std::string("cannot write the listing: ") + std::strerror(rows.Error()));
  if (CancellingSignals::Received() != 0) {
    if (!made)
      std::fprintf(stderr, "qxscan image: stopped by %s: no image was made\n",
                   CancellingSignals::ReceivedName());
    else
      std::fprintf(stderr, "qxscan image: %s came after the image was whole: it stands at %s\n",
                   CancellingSignals::ReceivedName(), out.c_str());
    return CancellingSignals::Interrupted();
  }
  if (!made) return 3;
  return outcome.unreadable.empty() ? 0 : 1;
}

const CommandRegistration registration({"image", kUsage,
                                        "copy a partition or a whole disk byte for byte into an image file",
                                        false, RunImage});

}  // namespace
}  // namespace qxscan
