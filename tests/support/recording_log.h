// A log sink that keeps every record it is given, for tests that check what
// a component said. Records come whole (no length limit) and in the order
// they were written; any thread may write and query at once.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "common/error/log_sink.h"

namespace qx::test {

class RecordingLog final : public LogSink {
 public:
  struct Record {
    LogLevel level;
    std::string text;
  };

  void write(LogLevel level, const char* text, size_t length) override;
  void writeFormatted(LogLevel level, const char* format, va_list args) override;
  void spellCause(LogLevel level, const Cause* cause) override;
  bool isEnabled(LogLevel) const override { return true; }

  std::vector<Record> Records() const;
  // Each record as "<letter>:<text>", the letter of its level, as vaultd's
  // log file has it.
  std::vector<std::string> Lines() const;
  // The texts of the records of `level`.
  std::vector<std::string> Texts(LogLevel level) const;
  // The texts of the records that contain `text`.
  std::vector<std::string> Containing(const std::string& text) const;
  // How many records contain `text`.
  size_t Count(const std::string& text) const { return Containing(text).size(); }
  // A record of `level` whose text is exactly `text`.
  bool Has(const std::string& text, LogLevel level = LogLevel::Info) const;
  // A record of any level whose text begins with `prefix`.
  bool HasPrefix(const std::string& prefix) const;
  // Every record's text, a line each: for a failed check's message.
  std::string All() const;
  void Clear();

 private:
  void Add(LogLevel level, std::string text);

  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace qx::test
