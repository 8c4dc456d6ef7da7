/*
 * Turns log calls into text records and sends them to a C stream, to syslog or nowhere. Stream
 * sinks check their threshold first, then build the whole record as a string and hand it over in
 * one write and flush; the syslog sink filters nothing. The flavour picks the level letters and
 * makes both consoles forward to the one static file sink, threshold included. Program records
 * take a separate path with a time stamp in place of a level, and pass no sink or threshold.
 */
#include "common/error/log_sink.h"

#include <syslog.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <new>

#include "common/error/library_flavour.h"

namespace qx {

// Level 5 gives '*' on the desktop and 'P' in vaultd; a value past 5 gives '?' instead of reading
// beyond the letters.
char levelLetter(LogLevel level) {
  const char* letters = isServiceFlavour() ? "TDIWEP" : "TDIWE*";
  auto index = static_cast<uint32_t>(level);
  return index < 6 ? letters[index] : '?';
}

void writeLine__log(LogSink* sink, LogLevel level, const char* format, ...) {
  if (sink == nullptr) return;
  va_list args;
  va_start(args, format);
  sink->writeFormatted(level, format, args);
  va_end(args);
}

namespace {

// One record in one write, then a flush.
void emitRecord(FILE* stream, char letter, char separator, const std::string& text) {
  std::string record;
  // The 4 extra bytes are the letter, the separator and "\r\n".
  record.reserve(text.size() + 4);
  record.push_back(letter);
  record.push_back(separator);
  record += text;
  record += "\r\n";
  std::fwrite(record.data(), 1, record.size(), stream);
  std::fflush(stream);
}

std::string formatText(const char* format, va_list args) {
  std::string text;
  appendFormatted(text, format, args);
  return text;
}

// The flavour is asked on every call because both consoles are static objects, built before the
// program can select it; once it is Service, toStdout_ and threshold_ no longer matter.
class ConsoleSink final : public LogSink {
 public:
  explicit ConsoleSink(bool toStdout) : toStdout_(toStdout) {}

  void write(LogLevel level, const char* text, size_t length) override {
    if (isServiceFlavour()) return staticFileSink__log()->write(level, text, length);
    if (!isEnabled(level)) return;
    // A null text becomes an empty record whatever its length, as std::string must not be built
    // from null.
    emit(level, std::string(text ? text : "", text ? length : 0));
  }
  void writeFormatted(LogLevel level, const char* format, va_list args) override {
    if (isServiceFlavour()) return staticFileSink__log()->writeFormatted(level, format, args);
    if (!isEnabled(level)) return;
    emit(level, formatText(format, args));
  }
  void spellCause(LogLevel level, const Cause* cause) override {
    if (isServiceFlavour()) return staticFileSink__log()->spellCause(level, cause);
    if (!isEnabled(level)) return;
    emit(level, spellToString(cause));
  }
  bool isEnabled(LogLevel level) const override {
    if (isServiceFlavour()) return staticFileSink__log()->isEnabled(level);
    // With threshold 3 (Warning), Info (2) is dropped and Error (4) passes.
    return static_cast<uint32_t>(level) >= threshold_.load(std::memory_order_relaxed);
  }

  void setThreshold(LogLevel level) {
    if (isServiceFlavour()) staticFileSink__log()->setThreshold(level);
    else threshold_.store(static_cast<uint32_t>(level), std::memory_order_relaxed);
  }

 private:
  void emit(LogLevel level, const std::string& text) {
    emitRecord(toStdout_ ? stdout : stderr, levelLetter(level), ' ', text);
  }

  bool toStdout_;
  std::atomic<uint32_t> threshold_{0};
};

ConsoleSink stderrConsole(false);
ConsoleSink stdoutConsole(true);

class NullSink final : public LogSink {
 public:
  void write(LogLevel, const char*, size_t) override {}
  void writeFormatted(LogLevel, const char*, va_list) override {}
  void spellCause(LogLevel, const Cause*) override {}
  bool isEnabled(LogLevel) const override { return false; }
};

NullSink theNullSink;

}  // namespace

LogSink* consoleSink__log() { return &stderrConsole; }
LogSink* stdoutConsoleSink__log() { return &stdoutConsole; }

void setConsoleThreshold__log(LogSink* consoleSink, LogLevel threshold) {
  // Comparing addresses proves the type before the downcast; a threshold for another sink is
  // ignored.
  if (consoleSink == &stderrConsole || consoleSink == &stdoutConsole)
    static_cast<ConsoleSink*>(consoleSink)->setThreshold(threshold);
}

LogSink* nullSink__log() { return &theNullSink; }

FileSink::FileSink(FILE* stream, LogLevel threshold, bool ownsStream)
    : threshold_(static_cast<uint32_t>(threshold)), stream_(stream), ownsStream_(ownsStream) {}

// stderr is looked up at each use, so a sink that outlives its release() goes on writing there.
FILE* FileSink::stream() const { return stream_ ? stream_ : stderr; }

bool FileSink::isEnabled(LogLevel level) const {
  return static_cast<uint32_t>(level) >= threshold_.load(std::memory_order_relaxed);
}

void FileSink::emit(LogLevel level, const std::string& text) {
  emitRecord(stream(), levelLetter(level), ':', text);
}

void FileSink::write(LogLevel level, const char* text, size_t length) {
  if (!isEnabled(level)) return;
  emit(level, std::string(text ? text : "", text ? length : 0));
}

void FileSink::writeFormatted(LogLevel level, const char* format, va_list args) {
  if (!isEnabled(level)) return;
  emit(level, formatText(format, args));
}

void FileSink::spellCause(LogLevel level, const Cause* cause) {
  if (!isEnabled(level)) return;
  // The desktop console spells a null cause as "Unspecified error." instead.
  emit(level, cause ? spellToString(cause) : std::string("Null cause."));
}

void FileSink::release() {
  // The standard streams stay open whoever releases a sink over them.
  if (ownsStream_ && stream_ && stream_ != stderr && stream_ != stdout) std::fclose(stream_);
  // A second release of a sink not on the heap then finds no stream to close.
  stream_ = nullptr;
  if (heapAllocated_) delete this;
}

FileSink* createFileSink__log(FILE* stream, LogLevel threshold) {
  // When this fails the stream is not closed and stays the caller's.
  FileSink* sink = new (std::nothrow) FileSink(stream, threshold, true);
  if (sink) sink->heapAllocated_ = true;
  return sink;
}

// Built on the first call; the consoles share it, so one threshold governs both in vaultd.
FileSink* staticFileSink__log() {
  static FileSink sink(nullptr, LogLevel::Trace, false);
  return &sink;
}

int SyslogSink::priorityOf(LogLevel level) {
  switch (level) {
    case LogLevel::Warning: return LOG_WARNING;
    case LogLevel::Error:
    case LogLevel::Panic: return LOG_ERR;
    default: return LOG_INFO;
  }
}

void SyslogSink::report(LogLevel level, const char* text) {
  int priority = priorityOf(level);
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  if (writer_) writer_(priority, text);
  else ::syslog(priority, "%s", text);
}

void SyslogSink::write(LogLevel level, const char* text, size_t length) {
  // The length decides, not a terminator: the text is copied first.
  std::string record(text ? text : "", text ? length : 0);
  // A zero byte inside the text ends the record here, since the receiver gets a C string.
  report(level, record.c_str());
}

void SyslogSink::writeFormatted(LogLevel level, const char* format, va_list args) {
  char buffer[256];
  formatBounded__text(buffer, sizeof buffer, nullptr, format, args);
  report(level, buffer);
}

void SyslogSink::spellCause(LogLevel level, const Cause* cause) {
  char buffer[256];
  spellBounded__cause(cause, buffer, sizeof buffer);
  report(level, buffer);
}

void SyslogSink::release() {
  // closelog acts on the whole process, so a sink with a writer leaves the connection alone.
  if (openedSyslog_) ::closelog();
  delete this;
}

SyslogSink* openEventLog__log(const char* ident, SyslogSink::Writer writer) {
  SyslogSink* sink = new (std::nothrow) SyslogSink();
  if (sink == nullptr) return nullptr;
  if (writer) {
    sink->writer_ = std::move(writer);
  } else {
    // openlog keeps the pointer: the ident must outlive the sink, which holds
    // for the literals callers pass.
    ::openlog(ident, LOG_PID | LOG_NDELAY, LOG_DAEMON);
    sink->openedSyslog_ = true;
  }
  return sink;
}

namespace {
std::atomic<ProgramRecordLayout> programRecordLayout{ProgramRecordLayout::kLogFile};
}  // namespace

void setProgramRecordLayout__log(ProgramRecordLayout layout) { programRecordLayout = layout; }

void writeProgramRecordV__log(FILE* stream, const char* format, va_list args) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  size_t stampLength = std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S - ", &local);
  // Read once, so that start and end of a record agree even if the layout changes meanwhile.
  const bool lines = programRecordLayout.load() == ProgramRecordLayout::kLines;
  std::string record = lines ? "" : "\r\n";
  record.append(stamp, stampLength);
  appendFormatted(record, format, args);
  // In kLines "ready\r\n" ends as "ready\n"; with an empty text the loop stops at the blank that
  // ends the stamp.
  if (lines) {
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
    record += '\n';
  }
  std::fwrite(record.data(), 1, record.size(), stream);
  std::fflush(stream);
}

void writeProgramRecord__log(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeProgramRecordV__log(stream, format, args);
  va_end(args);
}

}  // namespace qx
