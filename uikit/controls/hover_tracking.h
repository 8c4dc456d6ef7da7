// The hover state shared by the skinned buttons: set on enter, cleared on
// leave, each change repainting the button.
#pragma once

#include <QEvent>
#include <QWidget>

namespace qx {

class HoverTracking {
 public:
  bool Hovered() const { return hovered_; }
  // Call from the widget's event(); answers whether the hover changed.
  bool Update(QWidget& widget, const QEvent& event) {
    bool changed = false;
    if (event.type() == QEvent::Enter && !hovered_) {
      hovered_ = true;
      changed = true;
    } else if (event.type() == QEvent::Leave && hovered_) {
      hovered_ = false;
      changed = true;
    }
    if (changed) widget.update();
    return changed;
  }

 private:
  bool hovered_ = false;
};

}  // namespace qx
