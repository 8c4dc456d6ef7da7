// The recording log sink the suites check logged records with: records are
// kept whole, with their levels, whatever thread wrote them.
#include "tests/support/recording_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/error/cause.h"
#include "common/error/error_state.h"

namespace qx::test {
namespace {

TEST(RecordingLog, KeepsEveryRecordWholeWithItsLevel) {
  RecordingLog log;
  // Long enough to show up a sink that formats into a small fixed buffer.
  const std::string longPath(5000, 'p');
  writeLine__log(&log, LogLevel::Warning, "Cannot read %s: %d", longPath.c_str(), 5);
  // 14 is the length of the text without its closing NUL; write() goes by the length it is given.
  log.write(LogLevel::Info, "Disk appeared.", 14);
  ErrorState state;
  setText__cause(&state, "The record store cannot be opened.");
  log.spellCause(LogLevel::Error, state.cause);

  EXPECT_EQ(log.Texts(LogLevel::Warning), std::vector<std::string>{"Cannot read " + longPath + ": 5"});
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "I:Disk appeared.");
  // How a cause is spelled is not fixed here: only the level letter and the presence of the text
  // are checked.
  EXPECT_EQ(lines[2].rfind("E:", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("The record store cannot be opened."), std::string::npos) << lines[2];
  EXPECT_TRUE(log.Has("Disk appeared."));
  EXPECT_FALSE(log.Has("Disk appeared.", LogLevel::Warning));
  // The missing full stop matters, because Has() compares whole texts.
  EXPECT_FALSE(log.Has("Disk appeared"));
  EXPECT_TRUE(log.HasPrefix("Cannot read ppp"));
  EXPECT_EQ(log.Count("appeared"), 1u);
  // Counts records, not occurrences: each of the three contains at least one "e".
  EXPECT_EQ(log.Count("e"), 3u);

  log.Clear();
  EXPECT_TRUE(log.Records().empty());
  EXPECT_EQ(log.All(), "");
}

// Four writers with 500 records each must leave exactly 2000; an append without the lock could
// lose or damage some.
TEST(RecordingLog, RecordsOfManyThreadsAreAllKept) {
  RecordingLog log;
  std::vector<std::thread> writers;
  for (int thread = 0; thread < 4; ++thread)
    writers.emplace_back([&log, thread] {
      for (int i = 0; i < 500; ++i) writeLine__log(&log, LogLevel::Debug, "thread %d record %d", thread, i);
    });
  // All writers have to be finished before the counts mean anything.
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(log.Records().size(), 2000u);
  EXPECT_EQ(log.Count("thread 3 record"), 500u);
  // 499 is the highest number written, so no longer number can match too, and the equal text shows
  // the record was not mixed with another thread's.
  EXPECT_EQ(log.Containing("thread 2 record 499"), std::vector<std::string>{"thread 2 record 499"});
}

}  // namespace
}  // namespace qx::test
