#include "scancontrol/recovery/recovery_destination.h"

#include <cstring>

#include "common/error/log_sink.h"
#include "platform/text/text_codec.h"
#include "scancontrol/recovery/destination_check.h"
#include "scancontrol/recovery/recovery_target.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/fsscan/recovery_texts.h"
#include "storage/model/abstract_file.h"

namespace qx {

RecoveryDestination::RecoveryDestination(CAbstractFileSystem& fs, const std::string& destination)
    : fs_(fs), destination_(destination) {
  // Checked before anything is made: not even a folder is written on the
  // device the files come from.
  problem_ = RecoveryDestinationProblem(fs, destination);
  if (!problem_.empty()) return;
  platform::IoStatus opened = fs.TargetFileSystem().OpenOutputFolder(destination, &folder_);
  if (!opened.ok()) problem_ = RecoveryErrorText(Utf8ToUtf16(opened.message()));
}

bool RecoveryDestination::Recover(CAbstractFile& file, CScannerRezult* result) {
  file.recoveredPath.clear();
  if (!folder_) {
    file.errorText = problem_;
    return false;
  }
  // The copy is written under a hidden pending name and takes its own name
  // only when whole, so a run killed mid-file leaves no cut file that looks
  // recovered.
  std::vector<std::string> components = RecoveryTargetComponents(destination_, file.GetPath());
  const std::string name = components.back();
  components.back() = platform::PendingName(name);
  std::unique_ptr<platform::File> output;
  std::string pending;
  platform::IoStatus created = folder_->CreateFile(components, &output, &pending);
  if (!created.ok()) {
    file.errorText = RecoveryErrorText(Utf8ToUtf16(created.message()));
    return false;
  }
  const bool ok = fs_.RecoverFile(&file, *output, result);
  output.reset();
  if (ok) {
    std::string path;
    platform::IoStatus published = folder_->Publish(pending, name, &path);
    if (published.ok()) {
      file.recoveredPath = Utf8ToUtf16(path);
      return true;
    }
    file.errorText = RecoveryErrorText(Utf8ToUtf16(published.message()));
  }
  platform::IoStatus removed = folder_->Remove(pending);
  if (!removed.ok()) {
    writeProgramRecord__log(stderr, "cannot remove the unfinished file: %.255s", removed.message().c_str());
    file.recoveredPath = Utf8ToUtf16(pending);
  }
  return false;
}

}  // namespace qx
