// QXTreeCtrl: the plain tree of the preferences window, with skinned bars.
// Its vertical bar only follows a dragged thumb: presses on the track do
// nothing. The wheel and the keys scroll as in every tree.
//
// GUI thread only.
#pragma once

#include <QTreeWidget>

namespace qx {

class QXTreeCtrl : public QTreeWidget {
  Q_OBJECT

 public:
  explicit QXTreeCtrl(QWidget* parent = nullptr);
};

}  // namespace qx
