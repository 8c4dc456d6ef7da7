// The small types the grid list, its traits and its editor pass between
// them: the display information of one cell (what a label-edit notification
// or a display request carries), the state of one cell being drawn, image
// lists, hit-test flags, column formats and editor styles. The flag values
// are the list control's, so an owner that knows them reads them as before.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <vector>

#include "uikit/base/colorref.h"

class QPainter;

namespace qx {

// What a display information record carries.
enum GridItemMask : uint32_t {
  LVIF_TEXT = 0x1,
  LVIF_IMAGE = 0x2,
  LVIF_PARAM = 0x4,
  LVIF_STATE = 0x8,
  LVIF_GROUPID = 0x100,
};

// One cell's display information: the record of a begin-edit or end-edit
// notification and of a display request of an owner-data list.
struct GridDisplayInfo {
  int row = -1;
  int column = -1;
  uint32_t mask = 0;
  QString text;
  int image = -1;
  qintptr itemData = 0;
  int stateImage = 0;  // with LVIF_STATE: 1 unchecked, 2 checked
  int groupId = -2;    // with LVIF_GROUPID (-2: none)
};

// Hit-test answers.
enum GridHitFlags : uint32_t {
  LVHT_NOWHERE = 0x1,
  LVHT_ONITEMICON = 0x2,
  LVHT_ONITEMLABEL = 0x4,
  LVHT_ONITEMSTATEICON = 0x8,
  LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON,
};

// Group states (a group's state bits) and the group id of no group.
enum GridGroupState : uint32_t {
  LVGS_NORMAL = 0x0,
  LVGS_COLLAPSED = 0x1,
  LVGS_HIDDEN = 0x2,
  LVGS_COLLAPSIBLE = 0x8,
};
inline constexpr int I_GROUPIDNONE = -2;

// Column formats (the alignment of a column's heading and cells).
enum GridColumnFormat : int {
  LVCFMT_LEFT = 0x0,
  LVCFMT_RIGHT = 0x1,
  LVCFMT_CENTER = 0x2,
  LVCFMT_JUSTIFYMASK = 0x3,
};

// Styles of the cell editor.
enum GridEditStyle : uint32_t {
  ES_LEFT = 0x0,
  ES_CENTER = 0x1,
  ES_RIGHT = 0x2,
  ES_AUTOHSCROLL = 0x80,
  ES_NOHIDESEL = 0x100,
  ES_WANTRETURN = 0x1000,
  WS_BORDER = 0x00800000,
};

// Kinds of cell rectangle (GetCellRect).
enum GridCellRectKind : int { LVIR_BOUNDS = 0, LVIR_ICON = 1, LVIR_LABEL = 2 };

// An image list: images of one size, shared between the grid and whoever
// built it (the check columns' images live in the grid's small image list).
using GridImages = std::vector<QPixmap>;
using GridImageList = std::shared_ptr<GridImages>;

// The stages of drawing one cell, in the order the grid runs them. The row
// trait sees the row's pre-paint, each cell's pre-paint and the row's
// post-paint; column traits see their cells' pre-paint.
enum GridDrawStage : int { kItemPrePaint = 1, kSubItemPrePaint = 2, kItemPostPaint = 3 };

// The state of the cell (or row) being drawn; traits and the grid's
// callbacks change its colours and font before the grid paints the cell.
struct GridDrawInfo {
  GridDrawStage stage = kItemPrePaint;
  int row = -1;
  int column = -1;  // -1 at the row stages
  QRect rect;       // the cell's (or the row's) bounds in the viewport
  bool selected = false;
  bool focused = false;  // the focused row
  Colorref textColour = 0;
  Colorref backColour = kSkinBackground;
  QFont font;
  QPainter* painter = nullptr;  // set at the post-paint stage
};

// Two cells to be ordered: the text of each and its image.
struct GridSortItem {
  int row = -1;
  QString text;
  int image = -1;
};

}  // namespace qx
