// Where everything of the protection screen goes, as one pure function of
// the screen's client rectangle, the sizes of the switch images (432 off,
// 433 on) and of the switch's track (434), and which section is open. The
// screen places its children and paints by it; tests check it as a table.
//
// Thread-safe: pure function.
#pragma once

#include <QRect>
#include <QSize>

namespace qx {

enum class ProtectSection { kNone, kFolders, kMasks };

struct ProtectScreenLayout {
  QRect off, on;
  QRect resetStorage;
  // The folders list (its frame) and its buttons; the edit column's width.
  QRect foldersFrame, addFolder, deleteFolder, resetFolders;
  int foldersColumnWidth = 0;
  // The masks list and its buttons; the edit column's width (each check
  // column is kMaskCheckColumnWidth wide).
  QRect masksFrame, addMask, deleteMask, resetMasks;
  int masksColumnWidth = 0;
  QRect foldersHeader, masksHeader;
  // The "Pellisk" text and the switch's track (image 434) right of it.
  QRect pelliskText;
  QPoint track;
  bool foldersShown = false;
  bool masksShown = false;
};

inline constexpr int kMaskCheckColumnWidth = 80;

// The rectangle whose left and top edges are `left` and `top` and whose
// right and bottom edges lie just past it at `right` and `bottom`, as the
// window rectangles of the layout rules are given.
inline QRect WinRect(int left, int top, int right, int bottom) {
  return QRect(left, top, right - left, bottom - top);
}

ProtectScreenLayout LayOutProtectScreen(const QRect& client, QSize offImage, QSize onImage, QSize trackImage,
                                        ProtectSection open);

}  // namespace qx
