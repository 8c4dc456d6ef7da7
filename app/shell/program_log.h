// The program's log: "qx.log" in the data folder, opened in append mode on
// standard error and then standard output, so that every record of the
// program (writeProgramRecord__log, UiLog) and anything a library prints
// lands in it. Qt's own messages become program records too.
//
// GUI thread, at start-up, before other threads exist.
#pragma once

#include <QString>

namespace qx {

// Makes `dataFolder` (with its parents) and reopens the two streams on
// "qx.log" in it. False when the folder or the file cannot be made; the
// streams then stay where they were (records are lost, the program runs).
bool OpenProgramLog(const QString& dataFolder);
// The log's path in `dataFolder`.
QString ProgramLogPath(const QString& dataFolder);
// Qt's warnings and errors as program records on standard error.
void InstallQtMessageRecords();

}  // namespace qx
