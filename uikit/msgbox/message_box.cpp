/*
 * Turns captions, text and options into a parameter block, runs the box on the GUI thread and
 * returns the answer. ShowHtmlMessageBox fills the block and RunMessageBox picks the thread,
 * calling RunOnGuiThread directly or through a blocking queued call. There a remembered answer
 * ends the call before a dialog is built; otherwise MessageBoxDialog runs modally. Reading and
 * writing answers must use the same settings names and group, or stored answers are no longer
 * found.
 */
#include "uikit/msgbox/message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QThread>

#include "common/text/version_info.h"
#include "uikit/msgbox/message_box_dialog.h"
#include "uikit/msgbox/message_text.h"

namespace qx {
namespace {

constexpr char kSettingsGroup[] = "PPMessageBox";

// Example: a box 400 wide over an owner at left 100 and 1000 wide goes to (1000 - 400) / 2 + 100 =
// 400. With neither owner nor screen the area is empty and the box stays where it is.
void CentreBox(QDialog& dialog, QWidget* owner) {
  const QSize size = dialog.frameGeometry().size();
  QRect area;
  if (owner != nullptr) {
    area = owner->window()->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->geometry();
  }
  if (area.isEmpty()) return;
  dialog.move((area.width() - size.width()) / 2 + area.left(),
              (area.height() - size.height()) / 2 + area.top());
}

int RunOnGuiThread(const MessageBoxParams& params, bool mayUseActiveWindow) {
  QWidget* owner = params.owner.data();
  if (owner == nullptr && mayUseActiveWindow) owner = QApplication::activeWindow();
  if (owner != nullptr) {
    // The last active pop-up of the owner's window, as a modal parent.
    if (QWidget* modal = QApplication::activeModalWidget()) owner = modal;
  }
  // Both the check box style and a prefix are needed before the settings are read. A stored 0
  // counts as no answer, so the box is shown.
  if ((params.style & kMessageBoxStyleCheckBox) != 0 && !params.valuePrefix.isEmpty()) {
    const int remembered = ReadRememberedAnswer(params.valuePrefix + QString::number(params.messageNumber));
    if (remembered != 0) {
      if (params.ticked != nullptr) *params.ticked = true;
      return remembered;
    }
  }
  QApplication::beep();
  MessageBoxDialog dialog(params, owner);
  // Polishing applies style and font first, so that CentreBox measures the dialog after they are
  // set.
  dialog.ensurePolished();
  CentreBox(dialog, owner);
  return dialog.exec();
}

}  // namespace

// A stored value that does not convert to an integer also counts as no answer.
int ReadRememberedAnswer(const QString& valueName) {
  QSettings settings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
  settings.beginGroup(QLatin1String(kSettingsGroup));
  bool ok = false;
  const int answer = settings.value(valueName, 0).toInt(&ok);
  return ok ? answer : 0;
}

void WriteRememberedAnswer(const QString& valueName, int answer) {
  QSettings settings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
  settings.beginGroup(QLatin1String(kSettingsGroup));
  settings.setValue(valueName, answer);
  settings.endGroup();
  settings.sync();
}

int RunMessageBox(const MessageBoxParams& params) {
  // Widgets need a QApplication; the cast also fails for a plain QCoreApplication or none at all.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return -1;
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) return RunOnGuiThread(params, true);
  // Widgets live on the GUI thread: run the box there, without an owner and
  // centred on the screen, and wait for its answer.
  int result = -1;
  // The lambda may capture locals by reference because the call blocks until it has run. A
  // blocking queued call to the caller's own thread would deadlock, hence the thread test above.
  MessageBoxParams withoutOwner = params;
  withoutOwner.owner = nullptr;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { result = RunOnGuiThread(withoutOwner, false); },
      Qt::BlockingQueuedConnection);
  return result;
}

int ShowHtmlMessageBox(const QString& caption, const QString& text, const QString& button1,
                       const QString& button2, const QString& button3, const QString& checkBoxText, bool wrap,
                       int messageNumber, bool* ticked) {
  // Cleared first, so the caller reads false even when no box can be shown.
  if (ticked != nullptr) *ticked = false;
  MessageBoxParams params;
  // The value name's prefix and the company are both the company name.
  const QString company = QString::fromStdU16String(GetVersionInfoString(u"CompanyName"));
  params.valuePrefix = company;
  params.company = company;
  params.caption = caption;
  params.messageNumber = messageNumber;
  params.messageText = ConvertMessageLineEnds(WrapMessageText(text, wrap));
  params.buttonCaptions = JoinButtonCaptions(button1, button2, button3);
  params.buttonAlignment = 1;
  params.style = kMessageBoxStyleInformation;
  if (!checkBoxText.isNull()) {
    params.style |= kMessageBoxStyleCheckBox;
    params.checkBoxText = checkBoxText;
  }
  params.noLimit = wrap;
  params.ticked = ticked;
  return RunMessageBox(params);
}

}  // namespace qx
