// Driving modal windows from a test (DialogSpy below sees progress
// dialogs too short-lived for a timer's looks): `inspect` runs on the GUI thread once a
// modal widget of the wanted type is up (polled every 5 ms, as a user would
// find it), and does what the user would do to it.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "scancontrol/ui/up_dialog.h"

namespace qx::test {

template <class Widget>
void WhenModal(std::function<void(Widget&)> inspect, int timeoutMs = 10000) {
  auto* timer = new QTimer;
  auto waited = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, inspect, waited, timeoutMs] {
    auto* widget = dynamic_cast<Widget*>(QApplication::activeModalWidget());
    if (widget == nullptr || !widget->isVisible()) {
      if ((*waited += 5) < timeoutMs) return;
    }
    timer->stop();
    timer->deleteLater();
    if (widget == nullptr) {
      ADD_FAILURE() << "no modal window of the wanted kind appeared";
      return;
    }
    inspect(*widget);
  });
  timer->start(5);
}

// Sees every progress dialog as it is shown and hidden (an application-wide
// event filter, so none is missed however short it lives).
class DialogSpy : public QObject {
 public:
  explicit DialogSpy(std::function<void()> onShow) : onShow_(std::move(onShow)) { qApp->installEventFilter(this); }
  ~DialogSpy() override { qApp->removeEventFilter(this); }

  int shown = 0;
  QString title;
  QString lastStatus;
  bool cancelEnabled = true;       // as it opened
  bool cancelEnabledAtEnd = false;  // as it closed

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = dynamic_cast<CUPDialog*>(watched);
    if (dialog && event->type() == QEvent::Show) {
      ++shown;
      title = dialog->windowTitle();
      cancelEnabled = dialog->CancelButton()->isEnabled();
      if (onShow_) onShow_();
    } else if (dialog && event->type() == QEvent::Hide) {
      lastStatus = dialog->StatusLine()->text();
      cancelEnabledAtEnd = dialog->CancelButton()->isEnabled();
    }
    return false;
  }

 private:
  std::function<void()> onShow_;
};

}  // namespace qx::test
