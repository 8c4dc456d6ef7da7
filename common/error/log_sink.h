// LogSink: where log records go, with a severity threshold.
//
// Record layouts, byte for byte (the letter comes from "TDIWE*" on the
// desktop and "TDIWEP" in vaultd):
//   console sink (desktop):  "<letter> <text>\r\n"
//   FileSink, and vaultd's console sink:  "<letter>:<text>\r\n"
// Each record is formatted first and written with one fwrite followed by a
// flush, so records of different threads never interleave within a line.
// Sinks take no lock of their own; thresholds are atomic.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "common/error/cause.h"

namespace qx {

enum class LogLevel : uint32_t { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Panic = 5 };

// The one-letter mark of a level in the current library flavour.
char levelLetter(LogLevel level);

class LogSink {
 public:
  // One record from a text of known length.
  virtual void write(LogLevel level, const char* text, size_t length) = 0;
  // One record from a printf-style format.
  virtual void writeFormatted(LogLevel level, const char* format, va_list args) = 0;
  // One record holding the spelled cause chain.
  virtual void spellCause(LogLevel level, const Cause* cause) = 0;
  // True when a record of that level would be written, so callers can skip
  // building expensive records.
  virtual bool isEnabled(LogLevel level) const = 0;
  // Sinks that own resources free them here; the owner calls it once. Static
  // sinks ignore it.
  virtual void release() {}

 protected:
  ~LogSink() = default;
};

// Calls the sink's writeFormatted; a null sink writes nothing.
void writeLine__log(LogSink* sink, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The console sinks over standard output and standard error. Each has its own
// threshold (initially 0: every level). In vaultd's flavour both write the
// FileSink layout to standard error and use the static FileSink's threshold.
LogSink* consoleSink__log();        // standard error: the default log of both programs
LogSink* stdoutConsoleSink__log();  // standard output
void setConsoleThreshold__log(LogSink* consoleSink, LogLevel threshold);

// A sink over a C stream. A null stream means standard error.
class FileSink final : public LogSink {
 public:
  explicit FileSink(FILE* stream, LogLevel threshold = LogLevel::Trace, bool ownsStream = false);
  void write(LogLevel level, const char* text, size_t length) override;
  void writeFormatted(LogLevel level, const char* format, va_list args) override;
  // "Null cause." for a null cause.
  void spellCause(LogLevel level, const Cause* cause) override;
  bool isEnabled(LogLevel level) const override;
  // Closes an owned stream and frees a sink made by createFileSink__log.
  void release() override;

  void setThreshold(LogLevel threshold) { threshold_.store(static_cast<uint32_t>(threshold)); }
  FILE* stream() const;

 private:
  friend FileSink* createFileSink__log(FILE*, LogLevel);
  void emit(LogLevel level, const std::string& text);

  std::atomic<uint32_t> threshold_;
  FILE* stream_;
  bool ownsStream_;
  bool heapAllocated_ = false;
};

// A heap sink that owns `stream` (fclose on release); null on no memory.
FileSink* createFileSink__log(FILE* stream, LogLevel threshold);
// The library's static FileSink: threshold 0, standard error.
FileSink* staticFileSink__log();

// The system log in place of the Windows event log: one syslog(3) record per
// log record, priority by level (LOG_INFO for trace to info, LOG_WARNING,
// LOG_ERR for error and panic). isEnabled is always true; formatted records
// and spelled causes are cut to 255 bytes.
class SyslogSink final : public LogSink {
 public:
  // Receives (priority, text) of each record; the default calls syslog(3).
  using Writer = std::function<void(int priority, const char* text)>;

  void write(LogLevel level, const char* text, size_t length) override;
  void writeFormatted(LogLevel level, const char* format, va_list args) override;
  void spellCause(LogLevel level, const Cause* cause) override;
  bool isEnabled(LogLevel) const override { return true; }
  // Closes the system log and frees the sink.
  void release() override;

  static int priorityOf(LogLevel level);

 private:
  friend SyslogSink* openEventLog__log(const char*, SyslogSink::Writer);
  SyslogSink() = default;
  ~SyslogSink() = default;
  void report(LogLevel level, const char* text);

  Writer writer_;
  bool openedSyslog_ = false;
};

// Opens the system log under `ident` ("vaultd"); with a writer (tests) the
// records go there instead. Null when memory runs out.
SyslogSink* openEventLog__log(const char* ident, SyslogSink::Writer writer = {});

// The constant sink that writes nothing and answers false to isEnabled: the
// default log of a component until its owner sets another.
LogSink* nullSink__log();

// QX's own log record on `stream` (standard error, which the program directs
// into "qx.log"): "\r\n", the local time as "%m/%d/%y %H:%M:%S - ", the text;
// then a flush.
void writeProgramRecord__log(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// How program records are laid out. kLogFile (the default) is the log
// file's form: "\r\n" and the time before the text. kLines is for a
// terminal or a script reading standard error (the headless driver): the
// time, the text and one "\n", so that every record is a line of its own.
enum class ProgramRecordLayout { kLogFile, kLines };
void setProgramRecordLayout__log(ProgramRecordLayout layout);
void writeProgramRecordV__log(FILE* stream, const char* format, va_list args);

}  // namespace qx
