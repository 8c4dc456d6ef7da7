// Test doubles at the rebuild's seams: a log sink that keeps its records and
// an entry-set sink that keeps copies of the sets it is handed.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/error/log_sink.h"
#include "storage/exfat/exfat_guesser.h"

namespace qx::test {

class RecordingLog final : public LogSink {
 public:
  struct Record {
    LogLevel level;
    std::string text;
  };
  void write(LogLevel level, const char* text, size_t length) override {
    records.push_back({level, {text, length}});
  }
  void writeFormatted(LogLevel level, const char* format, va_list args) override {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    records.push_back({level, buffer});
  }
  void spellCause(LogLevel level, const Cause* cause) override {
    records.push_back({level, spellToString(cause)});
  }
  bool isEnabled(LogLevel) const override { return true; }

  bool Has(const std::string& text, LogLevel level = LogLevel::Info) const {
    for (const auto& record : records) {
      if (record.text == text && record.level == level) return true;
    }
    return false;
  }
  bool HasPrefix(const std::string& prefix) const {
    for (const auto& record : records) {
      if (record.text.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  std::string All() const {
    std::string all;
    for (const auto& record : records) all += record.text + "\n";
    return all;
  }

  std::vector<Record> records;
};

struct KeptEntrySet {
  uint64_t position;
  uint32_t entryCount;
  uint32_t attributes;
  uint64_t time;
  uint64_t dataLength;
  uint32_t firstCluster;
  std::u16string name;
};

class RecordingEntrySink final : public ExfatEntrySetSink {
 public:
  void OnEntrySet(const ExfatEntrySet& set) override {
    sets.push_back({set.position, set.entryCount, set.attributes, set.time, set.dataLength, set.firstCluster,
                    std::u16string(set.name, set.nameLength)});
  }
  std::vector<KeptEntrySet> sets;
};

}  // namespace qx::test
