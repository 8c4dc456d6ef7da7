// Loading a saved scan (".qxwscan") as the main window's current result, and
// finding the disk and partition it was made on again among the listed disks.
//
// Threads: the user-interface thread; the file is read, and the disks are
// compared with its sample, by LoadSessionWorker in the frame's progress
// dialog (a failing disk's read may take minutes: the comparison's reads
// are bounded, disk_sampling.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/disk_hold.h"
#include "session/progress_context.h"
#include "storage/disks/disk_sampling.h"

namespace qx {

class CDriveRoute;
class CPart;
class CScannerRezult;
class MainFrameState;

// String-table ids of the load.
inline constexpr uint32_t kTextLoadingSession = 10028;        // the dialog's title
inline constexpr uint32_t kTextLoadingSessionStatus = 10092;  // its status text
inline constexpr uint32_t kTextDiskOfflineTitle = 11131;      // "Disk is offline."
inline constexpr uint32_t kTextDiskOfflineText = 11195;       // "Mount the required disk and try again."
// The title of the box that shows DiskVerdict::changed after a load.
inline constexpr uint32_t kTextDiskChangedSinceScanTitle = 20432;  // "The disk changed since the scan"

// What a load came to; the window turns each into its message (none but
// for kDiskOffline, which shows 11131 / 11195 with the button 10150).
enum class LoadSessionOutcome {
  kLoaded,       // the result is current and its partition selected
  kRefused,      // the window is past the drive's page, shows the protection
                 // screen or holds a result, or no file is at the path
  kUnreadable,   // the file could not be read as a saved scan (logged)
  kDiskOffline,  // no listed disk has the scanned partition
  kOtherDisk,    // a disk has the saved key and partition but not the bytes
                 // sampled at the save: another disk (logged; nothing selected)
  kDeclined,     // only a disk that could not be compared with the sample has
                 // the partition, and the user chose not to go on (logged)
};

// The parameter of LoadSessionWorker.
struct LoadSessionRequest {
  std::string path;
  // The listed disks, held while the worker reads them, with their keys;
  // the worker compares those with the saved key with the scan's sample.
  struct Disk {
    DiskHold hold;
    std::string key;
    bool isImage = false;
    uint64_t size = 0;  // bytes
    std::optional<FingerprintComparison> comparison;
  };
  std::vector<Disk> disks;
  std::unique_ptr<CScannerRezult> result;  // set when the file was read
  std::string error;                       // why it was not
};

// Dialog worker: no cancel, status text 10092, bar at 0, reads the file with
// CurrentProgressContext set to the dialog, then compares the disks of the
// request that have the saved key, and those that may be its image moved
// (MayBeTheMovedImage), with the scan's disk sample (each read bounded,
// disk_sampling.h). True when the file was read.
bool LoadSessionWorker(UPWorkerContext* context);

// An attached image under another key than the scan's, which is an image's,
// of the scanned image's size, while the scan's sample holds data: the
// scanned image moved or copied when its sample says so.
bool MayBeTheMovedImage(const LoadSessionRequest::Disk& disk, const CScannerRezult& result);

// The disk of a saved scan that no listed disk stands for: its key and its
// sample (empty for a scan saved without one), by which the window looks
// for the image of an image's scan.
struct OfflineDisk {
  std::u16string key;
  DiskFingerprint sample;
  // An attached image of the scanned one's size passed over because its
  // bytes differ, and at how many sampled places; empty when none was.
  std::string otherImage;
  std::string otherImageDifference;
};

// Loads the saved scan at `path`:
//  1. refused in modes above 1, on the protection screen, while a current
//     result exists, and when no regular file is at `path`;
//  2. reads it in the frame's progress dialog (title 10028);
//  3. finds its partition (same file-system offset and size) among the disks
//     listed when the load began and listed still when one is taken (the
//     load's dialogs serve device changes): the selected partition when
//     its disk has the saved key; else, disk by disk in the list's order,
//     on a disk with the key: a lost partition added again from the saved
//     offsets, then the whole disk, then the disk's partitions; a partition
//     whose disk no longer holds the bytes sampled at the save (JudgeDisk)
//     is passed over; else the same on an attached image that holds the
//     sampled bytes though its path is another (MayBeTheMovedImage); the
//     one found is selected (modes -1, then 1); when only a disk that could
//     not be compared has it, the view asks whether to go on with it
//     (GoOnWithUnprovenDisk): kDeclined, with `error` saying why, when
//     not; none, when one was passed over: kOtherDisk with `error` naming
//     the disk and why; a disk that went while it was compared is passed
//     over (logged);
//  4. adds the saved lost-partition offsets to that disk again;
//  5. when the disk taken holds other bytes at any sampled place since the
//     save (DiskVerdict::changed), sets the result's diskChangedSinceScan
//     to that line and logs it; an attached image at another path is taken
//     only when it holds every sampled place as it was;
//  6. makes the result current.
// A result whose resume fields do not pass ResumeFieldsProblem for the
// partition found (an area extent that does not lie within it included)
// loads all the same, logged, and IsResumable answers false for it. For kUnreadable,
// `error` (when given) receives why, for the window's message (for
// kDiskOffline, which attached image of the scanned one's size was passed
// over because its bytes differ, or nothing); for
// kDiskOffline, `offline` (when given) the saved disk's key and sample, by
// which the window can tell a missing image from a missing disk and look
// for the image.
LoadSessionOutcome LoadSession(MainFrameState& frame, CDriveRoute& drives, const std::string& path,
                               std::string* error = nullptr, OfflineDisk* offline = nullptr);

// Whether the disk of `part` is the one `result` was saved from.
struct DiskVerdict {
  // One line naming the disk and how many samples differ, after the
  // partition's own reason for a resume when it has one (formatted again);
  // empty unless the disk is another one.
  std::string otherDisk;
  // Why nothing tells either way (no sampled place could be read back, or a
  // scan of this version has no sample); empty when something told.
  std::string cannotTell;
  // For the scanned disk: "N of M sampled places hold other bytes since the
  // scan" when any place it holds differs (blank ones at the save
  // included), though not so many that it is another disk; else empty.
  std::string changed;
  bool Proven() const { return otherDisk.empty() && cannotTell.empty(); }
};
// The disk holds the bytes sampled when `result` was saved (`sampled`: the
// comparison already made, else made here), told by most of the places with
// data that are not found deleted files' first bytes (DeletedFilePlaces);
// any sampled place that differs is told in `changed`. For a result without a sample
// (saved by an earlier version) most of its carved files still start with
// their kind's signature (CheckCarvedSignatures), and with no carved file
// to tell by it is taken for the scanned disk as before, unless its files
// carry first-block checks (this version's scans, which always sample the
// disk they can read): then nothing tells. Reads the disk: a worker's
// call, with the disk held (DiskHold) by its caller.
DiskVerdict JudgeDisk(CScannerRezult& result, CPart& part, const FingerprintComparison* sampled = nullptr);

// The blocks of the partition's file system, the units of a deep-scan
// area; 0 without one.
uint64_t VolumeBlocks(const CPart& part);

}  // namespace qx
