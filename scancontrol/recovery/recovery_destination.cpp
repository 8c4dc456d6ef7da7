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
  std::unique_ptr<platform::File> output;
  std::string path;
  platform::IoStatus created =
      folder_->CreateFile(RecoveryTargetComponents(destination_, file.GetPath()), &output, &path);
  if (!created.ok()) {
    file.errorText = RecoveryErrorText(Utf8ToUtf16(created.message()));
    return false;
  }
  const bool ok = fs_.RecoverFile(&file, *output, result);
  output.reset();
  if (ok) {
    file.recoveredPath = Utf8ToUtf16(path);
    return true;
  }
  platform::IoStatus removed = folder_->Remove(path);
  if (!removed.ok()) {
    writeProgramRecord__log(stderr, "cannot remove the unfinished file: %.255s", removed.message().c_str());
    file.recoveredPath = Utf8ToUtf16(path);
  }
  return false;
}

}  // namespace qx
