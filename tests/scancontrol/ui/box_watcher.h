// Watches for the program's message boxes while a command runs: records the
// caption and text of each one that appears, ticks its "Do not show again"
// box when asked, and presses the button the test chose for it (by index;
// the last answer repeats).
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

#include "uikit/msgbox/message_box_dialog.h"

namespace qx::test {

class BoxWatcher {
 public:
  struct Answer {
    size_t button = 0;
    bool tick = false;
  };
  explicit BoxWatcher(std::vector<Answer> answers = {{}}) : answers_(std::move(answers)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(5);
  }

  QStringList captions;
  QStringList texts;
  // Runs as each box is seen, before its button is pressed: what the window
  // shows behind the box can be looked at while the box says its text.
  std::function<void()> whenShown;

 private:
  void Look() {
    auto* box = dynamic_cast<MessageBoxDialog*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->property("qxSeen").toBool()) return;
    box->setProperty("qxSeen", true);
    captions << box->windowTitle();
    texts << box->Template().params.messageText;
    if (whenShown) whenShown();
    const Answer answer = answers_[std::min(captions.size() - 1, static_cast<qsizetype>(answers_.size() - 1))];
    if (answer.tick && box->Template().checkBox) box->Template().checkBox->setChecked(true);
    const auto& buttons = box->Template().buttons;
    if (answer.button < buttons.size()) buttons[answer.button].window->click();
  }

  std::vector<Answer> answers_;
  QTimer timer_;
};

}  // namespace qx::test
