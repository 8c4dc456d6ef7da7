// The program's message box: a caption, a message in the markup of
// CPPHtmlDrawer beside the information icon, one to three buttons with the
// caller's captions (ids 23, 24, 25) and optionally a "Do not show again"
// check box whose answer is remembered.
//
// Remembered answers live in QSettings("Zentavo", "Quarnex"), group
// "PPMessageBox", value "<CompanyName><message number>" holding the id of the
// button pressed with the box ticked. Each box that offers the check box
// passes its own message number, so ticking one box never answers another.
//
// Threads: the box is a widget, so it always runs on the GUI thread. Called
// from another thread it is run there through a blocking queued call and the
// caller waits for the answer; the GUI thread must therefore never wait for
// such a caller without processing events.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace qx {

inline constexpr int kMessageBoxFirstButton = 23;
inline constexpr uint32_t kMessageBoxStyleInformation = 0x40;
inline constexpr uint32_t kMessageBoxStyleCheckBox = 0x1000000;

// The fields of the engine's parameter block that ShowHtmlMessageBox sets.
struct MessageBoxParams {
  QPointer<QWidget> owner;  // null: the active window (none off the GUI thread)
  QString caption;
  QString valuePrefix;
  QString company;
  int messageNumber = 0;
  QString messageText;
  int buttonAlignment = 1;  // 0 left, 1 right, 2 centred
  uint32_t style = kMessageBoxStyleInformation;
  QString buttonCaptions;  // joined with "\n"
  QString checkBoxText;
  bool noLimit = true;
  // Set when a button was pressed with the box ticked, or when a remembered
  // answer was returned.
  bool* ticked = nullptr;
};

// Shows the box and answers the pressed button's id (23, 24 or 25), the
// remembered answer, or -1 when no box can be shown. A null `checkBoxText`
// means no check box; an empty one shows "Do not show again".
int ShowHtmlMessageBox(const QString& caption, const QString& text, const QString& button1,
                       const QString& button2 = QString(), const QString& button3 = QString(),
                       const QString& checkBoxText = QString(), bool wrap = true, int messageNumber = 0,
                       bool* ticked = nullptr);

// The engine entry: the remembered answer, or the box run modally.
int RunMessageBox(const MessageBoxParams& params);

// The remembered answer of a value name; 0 when there is none.
int ReadRememberedAnswer(const QString& valueName);
void WriteRememberedAnswer(const QString& valueName, int answer);

}  // namespace qx
