// Before Qt: the log sink has a member named like a Qt keyword.
#include "common/error/log_sink.h"

#include "app/shell/program_log.h"

#include <QDir>
#include <QFile>
#include <cstdio>

namespace qx {
namespace {

const char* TypeName(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
  }
  return "message";
}

void QtMessageRecord(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
  writeProgramRecord__log(stderr, "Qt %s: %s", TypeName(type), message.toUtf8().constData());
  // Qt aborts after a fatal message; the crash record follows.
}

}  // namespace

QString ProgramLogPath(const QString& dataFolder) { return QDir(dataFolder).filePath(QStringLiteral("qx.log")); }

bool OpenProgramLog(const QString& dataFolder) {
  if (dataFolder.isEmpty() || !QDir().mkpath(dataFolder)) return false;
  const QByteArray path = QFile::encodeName(ProgramLogPath(dataFolder));
  // Opened once beside the streams first: a failed freopen closes the
  // stream it was given, and the program must keep its standard error.
  std::FILE* probe = std::fopen(path.constData(), "a");
  if (!probe) return false;
  std::fclose(probe);
  if (!std::freopen(path.constData(), "a", stderr)) return false;
  if (!std::freopen(path.constData(), "a", stdout)) return false;
  return true;
}

void InstallQtMessageRecords() { qInstallMessageHandler(QtMessageRecord); }

}  // namespace qx
