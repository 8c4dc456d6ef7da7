#include "service/vault/store_health.h"

#include <ctime>

namespace qx::service {

void StoreHealth::Failed(const std::string& what, const ErrorState& state) {
  std::lock_guard lock(mutex_);
  ++current_.failedWrites;
  if (current_.failing) return;
  current_.failing = true;
  current_.failingSince = static_cast<int64_t>(std::time(nullptr));
  // The cause first: the answer carries at most 255 bytes of a text, and a
  // long path must not push the reason out.
  current_.failure = state.text() + " (" + what + ")";
  if (current_.failure.size() > 255) {
    current_.failure.resize(255);
    while (!current_.failure.empty() && (static_cast<unsigned char>(current_.failure.back()) & 0xC0) == 0x80)
      current_.failure.pop_back();  // no character cut in two
    if (!current_.failure.empty() && static_cast<unsigned char>(current_.failure.back()) >= 0xC0)
      current_.failure.pop_back();
  }
  writeLine__log(log_, LogLevel::Error, kStoreFailingText, volume_.c_str(), what.c_str());
  if (log_ != nullptr) log_->spellCause(LogLevel::Error, state.cause);
}

void StoreHealth::Succeeded() {
  std::lock_guard lock(mutex_);
  if (!current_.failing) return;
  writeLine__log(log_, LogLevel::Info, kStoreRecoveredText, volume_.c_str(), current_.failedWrites);
  current_ = Snapshot();
}

}  // namespace qx::service
