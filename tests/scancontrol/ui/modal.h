// Driving modal windows from a test: `inspect` runs on the GUI thread once a
// modal widget of the wanted type is up (polled every 5 ms, as a user would
// find it), and does what the user would do to it.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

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

}  // namespace qx::test
