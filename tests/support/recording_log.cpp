/*
 * Collects log records in memory and answers questions about them. The three sink methods each
 * build a finished string and hand it to Add, the one place that appends. Add, Clear and the
 * queries take the same mutex, while formatting is done before it is taken. Query results are
 * copies, so they stay valid when other threads log more or the log is cleared.
 */
#include "tests/support/recording_log.h"

#include <cstdio>
#include <utility>

namespace qx::test {

void RecordingLog::write(LogLevel level, const char* text, size_t length) {
  Add(level, std::string(text, length));
}

void RecordingLog::writeFormatted(LogLevel level, const char* format, va_list args) {
  // A va_list can be walked only once, so the measuring pass uses a copy and leaves args for the
  // real one.
  va_list measuring;
  va_copy(measuring, args);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length < 0) {
    // The raw format is kept, so a record that cannot be formatted still shows up in the log.
    Add(level, std::string("(unformattable record: ") + format + ")");
    return;
  }
  // vsnprintf also writes a closing NUL, which needs a byte of its own and is cut off again below:
  // "%d" with 42 measures 2, fills 3 bytes and ends as "42".
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  Add(level, std::move(text));
}

void RecordingLog::spellCause(LogLevel level, const Cause* cause) { Add(level, spellToString(cause)); }

std::vector<RecordingLog::Record> RecordingLog::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> RecordingLog::Lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  lines.reserve(records_.size());
  for (const Record& record : records_)
    lines.push_back(std::string(1, levelLetter(record.level)) + ":" + record.text);
  return lines;
}

std::vector<std::string> RecordingLog::Texts(LogLevel level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const Record& record : records_)
    if (record.level == level) texts.push_back(record.text);
  return texts;
}

std::vector<std::string> RecordingLog::Containing(const std::string& text) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const Record& record : records_)
    if (record.text.find(text) != std::string::npos) texts.push_back(record.text);
  return texts;
}

bool RecordingLog::Has(const std::string& text, LogLevel level) const {
  std::lock_guard lock(mutex_);
  for (const Record& record : records_)
    if (record.level == level && record.text == text) return true;
  return false;
}

bool RecordingLog::HasPrefix(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  // compare stops at the end of a shorter record, which then does not match. An empty prefix
  // matches any record.
  for (const Record& record : records_)
    if (record.text.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

std::string RecordingLog::All() const {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const Record& record : records_) all += record.text + "\n";
  return all;
}

void RecordingLog::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void RecordingLog::Add(LogLevel level, std::string text) {
  // The order in which threads get this lock is the order of the records.
  std::lock_guard lock(mutex_);
  records_.push_back({level, std::move(text)});
}

}  // namespace qx::test
