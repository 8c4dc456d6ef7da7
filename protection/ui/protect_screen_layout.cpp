/*
 * Computes the screen's rectangles from the client edges and image sizes. Both sections get their
 * frames and buttons whichever is open; the open section moves just the two headers and sets the
 * shown flags.
 */
#include "protection/ui/protect_screen_layout.h"

namespace qx {
namespace {

// A rectangle from its left, top, width and height.
QRect At(int left, int top, int width, int height) { return QRect(left, top, width, height); }

}  // namespace

ProtectScreenLayout LayOutProtectScreen(const QRect& client, QSize offImage, QSize onImage, QSize trackImage,
                                        ProtectSection open) {
  // Right and bottom are the edges just past the client area, as the
  // window's client rectangle gives them.
  const int L = client.left(), T = client.top();
  // QRect::right() and bottom() would give the last pixel inside, one less than these edges.
  const int R = client.left() + client.width(), B = client.top() + client.height();
  ProtectScreenLayout layout;
  layout.off = At(R - offImage.width() - 25, T + 18, offImage.width(), offImage.height());
  layout.on = At(R - offImage.width() - onImage.width() - 28, T + 18, onImage.width(), offImage.height());
  layout.resetStorage = At(R - 190, T + 88, 160, 32);

  // The frames leave 54 at the left and 200 at the right for the buttons: a client 800 wide gives
  // 546. The folders frame ends at B - 64, the masks frame at B - 34.
  const int frameWidth = R - L - 254, frameHeight = B - T - 242;
  layout.foldersFrame = At(L + 54, T + 178, frameWidth, frameHeight);
  layout.foldersColumnWidth = frameWidth - 15;
  layout.addFolder = At(R - 180, B - 192, 155, 32);
  layout.deleteFolder = At(R - 180, B - 132, 70, 32);
  layout.resetFolders = At(R - 180, B - 96, 135, 32);

  layout.masksFrame = At(L + 54, T + 208, frameWidth, frameHeight);
  layout.masksColumnWidth = frameWidth - 255;
  layout.addMask = At(R - 180, B - 162, 155, 32);
  layout.deleteMask = At(R - 180, B - 102, 70, 32);
  layout.resetMasks = At(R - 180, B - 66, 135, 32);

  const int foldersBottom = open != ProtectSection::kNone ? T + 160 : T + 222;
  // With the folders open, the masks header drops below their list. With both closed, the headers
  // sit 62 lower than when the masks are open, clear of the description.
  const int masksBottom = open == ProtectSection::kFolders ? B - 28 : open == ProtectSection::kMasks ? T + 196 : T + 258;
  layout.foldersHeader = At(L + 38, foldersBottom - 24, 562, 24);
  layout.masksHeader = At(L + 38, masksBottom - 24, 562, 24);

  layout.pelliskText = WinRect(R - 390, T + 14, R - trackImage.width() - 32, T + 46);
  layout.track = QPoint(R - trackImage.width() - 22, T + 15);
  layout.foldersShown = open == ProtectSection::kFolders;
  layout.masksShown = open == ProtectSection::kMasks;
  return layout;
}

}  // namespace qx
