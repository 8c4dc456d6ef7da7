/*
 * Turns error reasons and a scan result's counters into display text; the error builders share one
 * prefixing function, and the status line and percentage read the counters afresh on each call.
 */
#include "storage/fsscan/recovery_texts.h"

#include <cstring>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "storage/model/scanner_rezult.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"

namespace qx {
namespace {
constexpr uint32_t kErrorText = 10761;
constexpr uint32_t kCanceledByUserText = 10468;
constexpr uint32_t kRecoveredStatusText = 11214;
}  // namespace

std::u16string RecoveryErrorText(std::u16string_view reason) {
  return FormatString(u"%s: %s", LoadUiString(kErrorText), std::u16string(reason));
}

std::u16string FinishErrorText(int error) {
  return RecoveryErrorText(u"the destination reported an error while the file was finished: " +
                           Utf8ToUtf16(std::strerror(error)));
}

std::u16string CanceledByUserText() { return RecoveryErrorText(LoadUiString(kCanceledByUserText)); }

std::u16string RecoveryStatusText(const CScannerRezult& result) {
  // The argument order must match the placeholders of text 11214. Each counter is loaded
  // separately, so the line can mix moments while a copy is adding to them.
  return FormatString(LoadUiString(kRecoveredStatusText), result.filesRecovered.load(),
                      result.filesToRecover.load(), FormatSizeText(result.bytesRecovered.load()),
                      FormatSizeText(result.bytesToRecover.load()), result.errorCount.load());
}

int RecoveryPercent(const CScannerRezult& result) {
  const uint64_t total = result.bytesToRecover.load();
  const uint64_t done = result.bytesRecovered.load();
  // Keeps the plain division below from dividing by zero.
  if (total == 0) return 0;
  // done x 100 could pass 2^64 only for totals beyond any disk; divide first then.
  const uint64_t percent =
      done > UINT64_MAX / 100 ? done / (total / 100 ? total / 100 : 1) : done * 100 / total;
  // With 150 bytes done of 100 the quotient is 150, returned as 100; clamping before the cast
  // keeps a huge quotient from being cut to int.
  return static_cast<int>(percent > 100 ? 100 : percent);
}

}  // namespace qx
