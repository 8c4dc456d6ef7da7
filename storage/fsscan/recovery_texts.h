// The texts of a recovery that the copy and the recovery worker share: the
// error texts of a found file ("Error: ...") and the status line of the
// progress dialog.
//
// Thread-safe: pure functions over the constant string table (the status
// line reads the result's atomic counters).
#pragma once

#include <string>
#include <string_view>

namespace qx {

class CScannerRezult;

// "%s: %s" with text 10761 "Error" and the reason.
std::u16string RecoveryErrorText(std::u16string_view reason);
// "Error: the destination reported an error while the file was finished:
// <strerror(error)>": the sync, the close or the rename of a copy whose
// bytes were all written failed.
std::u16string FinishErrorText(int error);
// "Error: canceled by user" (texts 10761 and 10468).
std::u16string CanceledByUserText();
// Text 11214 "Recovered %llu files of %llu (%s of %s). %llu error(s)." with
// the result's counters, the byte counts as FormatSizeText.
std::u16string RecoveryStatusText(const CScannerRezult& result);
// bytesRecovered x 100 / bytesToRecover, 0 when there is nothing to recover,
// at most 100.
int RecoveryPercent(const CScannerRezult& result);

}  // namespace qx
