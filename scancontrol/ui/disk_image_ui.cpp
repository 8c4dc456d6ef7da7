#include "scancontrol/ui/disk_image_ui.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "scancontrol/imaging/create_disk_image.h"
#include "scancontrol/imaging/hand_over.h"
#include "scancontrol/session/disk_removal.h"
#include "scancontrol/session/load_session.h"
#include "scancontrol/session/saved_image_disk.h"
#include "scancontrol/ui/known_images.h"
#include "scancontrol/ui/profile.h"
#include "scancontrol/ui/saved_scan_ui.h"
#include "scancontrol/ui/scan_ui_host.h"
#include "scancontrol/ui/scan_ui_view.h"
#include "scancontrol/ui/task_guard.h"
#include "scancontrol/ui/ui_log.h"
#include "scancontrol/ui/up_dialog.h"
#include "session/main_frame_state.h"
#include "storage/disks/disk.h"
#include "storage/disks/disk_sampling.h"
#include "storage/disks/drive_route.h"
#include "storage/disks/part.h"
#include "storage/disks/partition_discovery.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/text/format_string.h"
#include "storage/text/html_escape.h"
#include "storage/text/size_text.h"
#include "uikit/base/ui_helpers.h"
#include "uikit/msgbox/message_box.h"

namespace qx {

namespace {

QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }
QString Text(uint32_t id) { return Text(LoadUiString(id)); }

constexpr uint32_t kTextOk = 10150;
constexpr uint32_t kTextYes = 10263;
constexpr uint32_t kTextNo = 10177;
constexpr uint32_t kTextLearnMore = 10170;
constexpr uint32_t kTextDoNotShowAgain = 10121;
constexpr uint32_t kTextCannotWriteImage = 20002;  // "The disk image cannot be written to %s: %s"
constexpr uint32_t kTextImageFailed = 20003;       // "The disk image could not be created: %s"
constexpr int kAnswerFirst = kMessageBoxFirstButton;
constexpr int kAnswerSecond = kMessageBoxFirstButton + 1;

// The notice after an image keeps its own remembered answer.
constexpr int kImageNoticeMessageNumber = 11306;
constexpr uint32_t kTextImageNeededTitle = 20414;   // "Disk image needed"
constexpr uint32_t kTextImageGone = 20415;          // saved scan, image path, size
constexpr uint32_t kTextImageNotAttached = 20416;   // saved scan, size
// The same for a scan whose sample cannot tell its image elsewhere.
constexpr uint32_t kTextImageGoneNoSample = 20430;         // saved scan, image path, size
constexpr uint32_t kTextImageNotAttachedNoSample = 20431;  // saved scan, size
// An image of the scanned one's size beside the saved scan holds other bytes.
constexpr uint32_t kTextImageOfOtherBytes = 20433;  // saved scan, size, image path, how many places differ

enum class Checked { kProceed, kChooseAgain, kStop };

Checked AnswerCheck(const ImageDestinationCheck& check, const std::string& path) {
  switch (check.verdict) {
    case ImageDestinationVerdict::kAccepted:
      return Checked::kProceed;
    case ImageDestinationVerdict::kFatTooSmall:
      ShowOkMessage(kTextImageCannotBeCreated, LoadUiString(kTextFatTooSmall));
      return Checked::kStop;
    case ImageDestinationVerdict::kNotEnoughSpace:
      return ShowHtmlMessageBox(Text(kTextNotEnoughSpaceTitle), Text(kTextNotEnoughSpace), Text(kTextYes),
                                Text(kTextNo)) == kAnswerFirst
                 ? Checked::kChooseAgain
                 : Checked::kStop;
    case ImageDestinationVerdict::kUnusable:
    case ImageDestinationVerdict::kOnSource:
      // The image would not be a file of its own, or would overwrite the
      // very storage it copies: refused with the reason.
      ShowOkMessage(kTextImageCannotBeCreated,
                    FormatString(LoadUiString(kTextCannotWriteImage), EscapeHtmlSubset(Utf8ToUtf16(path)),
                                 EscapeHtmlSubset(check.reason)));
      return Checked::kStop;
  }
  return Checked::kStop;
}

void TellImageOutcome(const DiskImageOutcome& outcome) {
  switch (outcome.result) {
    case DiskImageResult::kSourceGone:
      ShowOkMessage(kTextImageCannotBeCreated, LoadUiString(kTextImageSourceGone));
      break;
    case DiskImageResult::kDestinationGone:
      ShowOkMessage(kTextImageCannotBeCreated, LoadUiString(kTextImageDestinationGone));
      break;
    case DiskImageResult::kFailed:
      // A copy that failed is told, never taken for an image.
      ShowOkMessage(kTextImageCannotBeCreated,
                    FormatString(LoadUiString(kTextImageFailed), EscapeHtmlSubset(outcome.error)));
      break;
    case DiskImageResult::kCancelled:
      break;
    case DiskImageResult::kCreated:
      if (ProfileInt(kProfileNotShowImageNotice, 0) != 0) break;
      {
        bool ticked = false;
        const int answer = ShowHtmlMessageBox(Text(kTextImageCreatedTitle), Text(kTextImageCreatedText),
                                              Text(kTextOk), Text(kTextLearnMore), QString(),
                                              Text(kTextDoNotShowAgain), true, kImageNoticeMessageNumber, &ticked);
        if (ticked) WriteProfileInt(kProfileNotShowImageNotice, 1);
        if (answer == kAnswerSecond) QDesktopServices::openUrl(QUrl(QStringLiteral(QX_IMAGE_HELP_URL)));
      }
      break;
  }
}

void CreateImageCommand(ScanUiHost& host, const DiskImageCommandOptions& options) {
  MainFrameState& frame = host.Frame();
  while (true) {
    CPart* part = frame.SelectedPartition();
    if (!part) return;
    const std::string last = ProfileString(kProfileLastImagePath).toStdString();
    const QString proposed = QString::fromStdString(
        ProposedImagePath(*part, last, DefaultRecoverFolder().toStdString()));
    const QString chosen = options.pickPath(host.OwnerWidget(), proposed);
    if (chosen.isEmpty() || !frame.SelectedPartition()) return;
    WriteProfileString(kProfileLastImagePath, chosen);
    const std::string path = chosen.toStdString();
    CAbstractFileSystem* fs = frame.SelectedFileSystem();
    if (!fs || !fs->FsInfo()) {
      ShowOkMessage(kTextImageCannotBeCreated, LoadUiString(kTextImageSourceGone));
      return;
    }
    const uint64_t bytes = FileSystemSizeBytes(fs->FsInfo());
    switch (AnswerCheck(CheckImageDestination(*fs, bytes, path, options.probes), path)) {
      case Checked::kChooseAgain:
        continue;
      case Checked::kStop:
        return;
      case Checked::kProceed:
        break;
    }
    const DiskImageOutcome outcome = CreateDiskImage(frame, path);
    PumpPendingMessage();
    TellImageOutcome(outcome);
    return;
  }
}

}  // namespace

namespace {

// Of the images beside the saved scan, the one that holds the bytes its
// sample was taken from (the image moved or copied there), and one of its
// size that holds others, read under the load's dialog; none for a sample
// without data.
ImageSampleSearch FindMovedImage(ScanUiHost& host, const SavedImageDisk& image, const DiskFingerprint& sample,
                                 const std::vector<std::string>& beside, const std::string& noted) {
  if (!HasDataSamples(sample)) return {};
  std::vector<std::string> candidates;
  const std::string name =
      noted.empty() ? std::string() : QFileInfo(QString::fromStdString(noted)).fileName().toStdString();
  for (std::string& file : FilesOfItsSize(image, beside, name))
    // An attached one was compared by the load already.
    if (!host.Drives().HasDiskImage(file)) candidates.push_back(std::move(file));
  if (candidates.empty()) return {};
  struct Search {
    const std::vector<std::string>* candidates;
    const DiskFingerprint* sample;
    ImageSampleSearch found;
  } search{&candidates, &sample, {}};
  UPWorkerContext context;
  context.worker = [](UPWorkerContext* c) {
    c->DisableCancel();
    c->SetText(LoadUiString(kTextLoadingSessionStatus));
    auto* s = static_cast<Search*>(c->parameter);
    s->found = FindImageBySample(*s->candidates, *s->sample);
    return true;
  };
  context.parameter = &search;
  host.Frame().RunProgressDialog(LoadUiString(kTextLoadingSession), /*cancelAllowed=*/false, context);
  return search.found;
}

}  // namespace

bool OpenWithItsImage(ScanUiHost& host, const QString& savedScan, const OfflineDisk& offline) {
  const std::optional<SavedImageDisk> image = ImageDiskOfKey(offline.key);
  if (!image) return false;
  const std::string noted = KnownImagePath(image->pathHash);
  std::vector<std::string> candidates = KnownImagePaths();
  const std::vector<std::string> beside = DiskImagesIn(QFileInfo(savedScan).absolutePath().toStdString());
  candidates.insert(candidates.end(), beside.begin(), beside.end());
  // Where it was scanned, by its path; else moved or copied beside the
  // saved scan, by its bytes.
  std::optional<std::string> found = FindSavedImage(*image, candidates);
  ImageSampleSearch moved;
  if (!found || host.Drives().HasDiskImage(*found)) {
    moved = FindMovedImage(host, *image, offline.sample, beside, noted);
    found = moved.found;
  }
  // An attached one the load passed over for its bytes is told the same way.
  if (moved.differing.empty() && !offline.otherImage.empty()) {
    moved.differing = offline.otherImage;
    moved.difference = offline.otherImageDifference;
  }
  // An image attached already that still does not match is not attached
  // again: the scan would come back here without end.
  if (found && !host.Drives().HasDiskImage(*found)) {
    UiLog(QStringLiteral("saved scan %1: attaching its disk image %2")
              .arg(savedScan, QString::fromStdString(*found)));
    host.OpenLater(QString::fromStdString(*found));
    host.OpenLater(savedScan);
    return true;
  }
  const std::u16string scanName = Utf8ToUtf16(QFileInfo(savedScan).fileName().toStdString());
  const std::u16string size = FormatSizeText(image->size);
  // Without a sample with data only the scanned place tells the image: the
  // box then offers nothing else.
  const bool bySample = HasDataSamples(offline.sample);
  UiLog(
      QStringLiteral("saved scan %1: its disk image (%2 bytes%3) is not attached%4")
          .arg(savedScan)
          .arg(image->size)
          .arg(noted.empty() ? QString() : QStringLiteral(", last at ") + QString::fromStdString(noted))
          .arg(bySample ? QString() : QStringLiteral("; the scan holds no sample to tell it by elsewhere")));
  if (!moved.differing.empty()) {
    // An image of its size lies beside the saved scan (or is attached) but
    // is not the one scanned: advising to put the image there would say
    // nothing.
    UiLog(QStringLiteral("saved scan %1: the disk image %2 beside it holds other bytes (%3)")
              .arg(savedScan, QString::fromStdString(moved.differing), QString::fromStdString(moved.difference)));
    ShowOkMessage(kTextImageNeededTitle,
                  FormatString(LoadUiString(kTextImageOfOtherBytes), EscapeHtmlSubset(scanName), size,
                               EscapeHtmlSubset(Utf8ToUtf16(moved.differing)),
                               EscapeHtmlSubset(Utf8ToUtf16(moved.difference))));
  } else if (noted.empty()) {
    ShowOkMessage(kTextImageNeededTitle,
                  FormatString(LoadUiString(bySample ? kTextImageNotAttached : kTextImageNotAttachedNoSample),
                               EscapeHtmlSubset(scanName), size));
  } else {
    ShowOkMessage(kTextImageNeededTitle,
                  FormatString(LoadUiString(bySample ? kTextImageGone : kTextImageGoneNoSample),
                               EscapeHtmlSubset(scanName), EscapeHtmlSubset(Utf8ToUtf16(noted)), size));
  }
  return true;
}

QString PickImagePath(QWidget* owner, const QString& proposed) {
  QFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("dmg"));
  const QString name = Text(kTextDiskImageFile);
  dialog.setNameFilters({name + QStringLiteral(" (*.dmg)"), name + QStringLiteral(" (*.img)"),
                         name + QStringLiteral(" (*.iso)")});
  const QFileInfo info(proposed);
  dialog.setDirectory(info.absolutePath());
  dialog.selectFile(info.fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

QString PickImageFile(QWidget* owner) {
  QFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QStringLiteral("dmg"));
  dialog.setNameFilter(QStringLiteral("Disk Copy Disk Image File (*.dmg *.raw *.dd *.img *.iso)"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

void OnDiskImageCommand(ScanUiHost& host, int command, const DiskImageCommandOptions& options) {
  if (command == kCommandCreateImage) {
    if (RefusedWhileTaskRuns("Disk image")) return;
    CreateImageCommand(host, options);
  } else if (command == kCommandDetachImage) {
    if (RefusedWhileTaskRuns("Detach disk image")) return;
    CPart* part = host.Frame().SelectedPartition();
    if (!part || !part->disk || !part->disk->isImage) return;
    DetachDiskImage(host.Frame(), host.Drives(), part->disk);
    host.RedrawDriveList();
  }
}

void OnAttachDiskImage(ScanUiHost& host, const ImageFilePicker& picker) {
  if (RefusedWhileTaskRuns("Attach disk image")) return;
  const QString path = picker(host.OwnerWidget());
  if (path.isEmpty()) return;
  host.AttachDiskImageFile(path);
}

void ScanUiHost::AttachDiskImageFile(const QString& path) {
  if (AttachDiskImage(Drives(), path.toStdString()))
    RedrawDriveList();
  else
    UiLog(QStringLiteral("The disk image %1 could not be attached").arg(path));
}

void OnExplorerLoad(ScanUiHost& host, const QString& path) {
  if (CUPDialog::RunningCount() > 0) {
    // A second start or the file manager handed a path over while a task
    // runs over the disks: it is opened once the task has ended.
    QWidget* owner = host.OwnerWidget();
    CUPDialog::WhenIdle(owner, [&host, path] { OnExplorerLoad(host, path); });
    return;
  }
  std::string error;
  OfflineDisk offline;
  const std::string given = path.toStdString();
  switch (OpenHandedOverPath(host.Frame(), host.Drives(), given, &error, &offline)) {
    case HandOverOutcome::kImageAttached:
      host.RedrawDriveList();
      break;
    case HandOverOutcome::kScanLoaded:
      // Listed and shown by OpenSavedScan.
      UiLog(QStringLiteral("saved scan loaded: %1").arg(path));
      break;
    case HandOverOutcome::kDiskOffline:
      UiLog(QStringLiteral("saved scan %1: no listed disk has its partition").arg(path));
      if (!OpenWithItsImage(host, path, offline))
        ShowLoadOutcome(LoadSessionOutcome::kDiskOffline, given, error);
      break;
    case HandOverOutcome::kScanUnreadable:
      ShowLoadOutcome(LoadSessionOutcome::kUnreadable, StripSurroundingQuotes(given), error);
      break;
    case HandOverOutcome::kScanOfOtherDisk:
      UiLog(QStringLiteral("saved scan %1: made on another disk").arg(path));
      ShowLoadOutcome(LoadSessionOutcome::kOtherDisk, StripSurroundingQuotes(given), error);
      break;
    case HandOverOutcome::kImageNotAttached:
    case HandOverOutcome::kScanNotLoaded:
    case HandOverOutcome::kIgnored:
      break;
  }
}

}  // namespace qx
