/*
 * Pins the exact bytes that the log sinks produce for each record. Sinks over a memory stream,
 * standard error, a callback and a real file are driven through the same write, writeLine__log and
 * spellCause calls, and what came out is read back and compared. File records have a colon after
 * the level letter, desktop console records a space, and both end in CR LF. The library flavour
 * decides the letter of the highest level and the console layout, so tests that depend on the
 * console layout set it with a guard first.
 */
#include "common/error/log_sink.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/error/error_state.h"
#include "tests/common/flavour_guard.h"

namespace qx {
namespace {

using test::FlavourGuard;

// A memory FILE whose bytes the test reads after closing it.
class MemoryFile {
 public:
  MemoryFile() : stream_(open_memstream(&data_, &size_)) {}
  ~MemoryFile() {
    // Closing comes before freeing: the stream may still write to or move the buffer until it is
    // closed, and the buffer is then the caller's to free.
    if (stream_) std::fclose(stream_);
    std::free(data_);
  }
  FILE* stream() { return stream_; }
  std::string contents() {
    // open_memstream brings data_ and size_ up to date only at a flush or close, so the flush has
    // to come before they are read.
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  // Both are declared before stream_ because members are initialised in that order. If they came
  // later, their initialisers would wipe what open_memstream had stored.
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

// Runs `body` with standard error redirected into a temporary file.
template <typename Body>
std::string captureStderr(Body body) {
  testing::internal::CaptureStderr();
  body();
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

TEST(LogSink, LevelLettersOfBothFlavours) {
  const char desktop[] = "TDIWE*";
  // The flavours differ only in the last letter, that of Panic: '*' on the desktop and 'P' in the
  // service.
  const char service[] = "TDIWEP";
  for (uint32_t level = 0; level < 6; ++level) {
    {
      FlavourGuard guard(LibraryFlavour::Desktop);
      EXPECT_EQ(levelLetter(static_cast<LogLevel>(level)), desktop[level]);
    }
    FlavourGuard guard(LibraryFlavour::Service);
    EXPECT_EQ(levelLetter(static_cast<LogLevel>(level)), service[level]);
  }
}

TEST(LogSink, FileSinkRecordLayout) {
  MemoryFile file;
  FileSink sink(file.stream());
  sink.write(LogLevel::Info, "started", 7);
  // No guard is set here, so the '*' expected for Panic relies on the desktop flavour being in
  // force.
  writeLine__log(&sink, LogLevel::Panic, "vault %d: %s", 3, "gone");
  sink.spellCause(LogLevel::Error, nullptr);
  ErrorState state;
  setCode__cause(&state, 26);
  setText__cause(&state, "No record.");
  sink.spellCause(LogLevel::Warning, state.cause);
  EXPECT_EQ(file.contents(), "I:started\r\n*:vault 3: gone\r\nE:Null cause.\r\nW:No record. Data is not found.\r\n");
}

TEST(LogSink, ThresholdDropsLowerLevels) {
  MemoryFile file;
  FileSink sink(file.stream(), LogLevel::Warning);
  EXPECT_FALSE(sink.isEnabled(LogLevel::Info));
  EXPECT_TRUE(sink.isEnabled(LogLevel::Warning));
  sink.write(LogLevel::Info, "dropped", 7);
  writeLine__log(&sink, LogLevel::Debug, "dropped");
  sink.write(LogLevel::Error, "kept", 4);
  EXPECT_EQ(file.contents(), "E:kept\r\n");
}

TEST(LogSink, DesktopConsoleSinkRecordLayout) {
  FlavourGuard guard(LibraryFlavour::Desktop);
  std::string output = captureStderr([] {
    LogSink* sink = consoleSink__log();
    sink->write(LogLevel::Warning, "low disk", 8);
    writeLine__log(sink, LogLevel::Info, "%s=%d", "count", 4);
    // A null cause reads "Unspecified error." in this layout, whereas the file layout writes "Null
    // cause.".
    sink->spellCause(LogLevel::Error, nullptr);
    sink->spellCause(LogLevel::Panic, nullptr);
  });
  EXPECT_EQ(output, "W low disk\r\nI count=4\r\nE Unspecified error.\r\n* Unspecified error.\r\n");
}

TEST(LogSink, ServiceConsoleSinkUsesTheFileSinkLayout) {
  FlavourGuard guard(LibraryFlavour::Service);
  std::string output = captureStderr([] {
    LogSink* sink = consoleSink__log();
    sink->write(LogLevel::Panic, "stop", 4);
    sink->spellCause(LogLevel::Error, nullptr);
  });
  EXPECT_EQ(output, "P:stop\r\nE:Null cause.\r\n");
}

TEST(LogSink, ConsoleThreshold) {
  FlavourGuard guard(LibraryFlavour::Desktop);
  LogSink* sink = consoleSink__log();
  setConsoleThreshold__log(sink, LogLevel::Error);
  std::string output = captureStderr([sink] {
    sink->write(LogLevel::Warning, "dropped", 7);
    sink->write(LogLevel::Error, "kept", 4);
  });
  // The threshold goes back to Trace, the lowest level, so that it cannot drop the Info and
  // Warning records of other console tests.
  setConsoleThreshold__log(sink, LogLevel::Trace);
  EXPECT_EQ(output, "E kept\r\n");
}

TEST(LogSink, NullSinkWritesNothing) {
  LogSink* sink = nullSink__log();
  EXPECT_FALSE(sink->isEnabled(LogLevel::Panic));
  std::string output = captureStderr([sink] {
    sink->write(LogLevel::Panic, "x", 1);
    writeLine__log(sink, LogLevel::Panic, "x");
    sink->spellCause(LogLevel::Panic, nullptr);
    sink->release();
  });
  EXPECT_EQ(output, "");
}

TEST(LogSink, SyslogSinkPrioritiesAndLimits) {
  std::vector<std::pair<int, std::string>> records;
  SyslogSink* sink = openEventLog__log("vaultd", [&](int priority, const char* text) {
    records.emplace_back(priority, text);
  });
  ASSERT_NE(sink, nullptr);
  EXPECT_TRUE(sink->isEnabled(LogLevel::Trace));
  const char text[] = "abcdef";
  sink->write(LogLevel::Trace, text, 3);  // the length counts, not a terminator
  sink->write(LogLevel::Warning, "w", 1);
  std::string longText(300, 'y');
  writeLine__log(sink, LogLevel::Panic, "%s", longText.c_str());
  sink->spellCause(LogLevel::Error, nullptr);
  sink->release();

  ASSERT_EQ(records.size(), 4u);
  // Trace goes out as LOG_INFO, while Panic and Error share LOG_ERR. The 300 bytes of the Panic
  // record are cut to 255.
  EXPECT_EQ(records[0], std::make_pair(LOG_INFO, std::string("abc")));
  EXPECT_EQ(records[1], std::make_pair(LOG_WARNING, std::string("w")));
  EXPECT_EQ(records[2], std::make_pair(LOG_ERR, std::string(255, 'y')));
  EXPECT_EQ(records[3], std::make_pair(LOG_ERR, std::string("Unspecified error.")));
}

TEST(LogSink, OwnedFileSinkClosesItsStream) {
  char path[] = "/tmp/qx-log-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* stream = fdopen(fd, "w");
  FileSink* sink = createFileSink__log(stream, LogLevel::Trace);
  sink->write(LogLevel::Debug, "line", 4);
  sink->release();  // closes the stream and frees the sink
  // Reading starts after release(), because buffered bytes are sure to be in the file only once
  // the stream is closed.
  FILE* back = std::fopen(path, "rb");
  char buffer[32] = {};
  size_t got = std::fread(buffer, 1, sizeof buffer, back);
  std::fclose(back);
  std::remove(path);
  EXPECT_EQ(std::string(buffer, got), "D:line\r\n");
}

TEST(LogSink, ProgramRecordLayout) {
  MemoryFile file;
  writeProgramRecord__log(file.stream(), "Start QX version %s", "0.1.0");
  std::string record = file.contents();
  // "\r\n" + "MM/DD/YY HH:MM:SS - " + text
  ASSERT_EQ(record.size(), 2u + 20u + 22u);
  // Only separators are checked, since the digits follow the clock. Offset 4 is the line break's 2
  // bytes plus two month digits, and the text starts at 2 + 20 = 22.
  EXPECT_EQ(record.substr(0, 2), "\r\n");
  EXPECT_EQ(record[4], '/');
  EXPECT_EQ(record[7], '/');
  EXPECT_EQ(record[10], ' ');
  EXPECT_EQ(record[13], ':');
  EXPECT_EQ(record[16], ':');
  EXPECT_EQ(record.substr(19, 3), " - ");
  EXPECT_EQ(record.substr(22), "Start QX version 0.1.0");
}

}  // namespace
}  // namespace qx
