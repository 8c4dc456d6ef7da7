// Small drawing and event helpers that every window uses.
//
// GUI thread only, except PumpPendingMessage (any thread).
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

class QWidget;

namespace qx {

// GUI thread: processes the pending events once. Any other thread: sleeps
// 200 ms (a worker has no event queue of its own to serve here).
void PumpPendingMessage();

// Shows a hidden or minimised window again in the state it had before:
// a maximised window comes back maximised, a normal one at its size and
// place (showNormal would take a maximised window out of its state). Does
// not raise or activate it.
void ShowRestored(QWidget* window);

// The left cap at (x, y) at natural size, the right cap with its right edge
// at rightX, and the middle stretched between them at its own height.
void DrawThreeSliceImage(const QImage& leftCap, const QImage& rightCap, int x, int y, int rightX,
                         const QImage& middle, QPainter& painter);

// Word-wrapped, horizontally centred text, the block centred vertically in
// `rect` by hand (top + (height - block height) / 2).
void DrawCenteredText(QPainter& painter, const QString& text, const QRect& rect);

// Tiles the image of `id` (a bitmap, else a PNG without premultiplication)
// over left..right x top..bottom, tiles starting at left - originX + k x w
// and top - originY + j x h, each clipped to the rectangle.
void DrawTiledBitmap(int id, QPainter& painter, int left, int top, int right, int bottom, int originX,
                     int originY);
// The same with the image given.
void DrawTiledImage(const QImage& image, QPainter& painter, int left, int top, int right, int bottom,
                    int originX, int originY);

// There is no debug privilege to enable here (the answer is false: nothing was
// enabled); raw devices are opened through the protection service or with the
// rights the program was started with.
bool EnableDebugPrivilege();

}  // namespace qx
