// The focus rectangle the tree and the grid draw around a focused row.
//
// GUI thread only (paints).
#pragma once

#include <QPainter>
#include <QRect>

#include "uikit/base/colorref.h"

namespace qx {

// A focus rectangle as the system draws one: every second pixel of the
// outline in the inverse of the colour under it, on a pattern fixed to the
// window's origin.
void DrawFocusRect(QPainter& painter, const QRect& rect, Colorref under);

}  // namespace qx
