/*
 * Turns a bar length, a cell size and a scroll state into pixel positions, then answers hits,
 * drawn spans and drags from them. ComputeScrollGeometry fills the fields once and the methods
 * only read them, so a geometry must be computed again after the state changes. Hits use the
 * logical thumb, while the drawn spans stretch it by one cell at each end.
 */
#include "uikit/controls/scroll_geometry.h"

#include <algorithm>

namespace qx {

ScrollGeometry ComputeScrollGeometry(int length, int cell, const ScrollState& state) {
  ScrollGeometry g;
  g.length = std::max(length, 0);
  g.cell = std::max(cell, 0);
  g.track = g.length - 2 * g.cell;
  // Without room for a track the arrows halve the bar: length 30 and cell 17 give track -4 and
  // arrows of 15.
  g.arrow = g.track < 1 ? g.length / 2 : g.cell;
  const int64_t track = std::max<int64_t>(g.track, 0);
  const int64_t range = static_cast<int64_t>(state.nMax) - state.nMin + 1;
  // No thumb on a bar shorter than a cell or over an empty range; a page
  // larger than the range gives a thumb as long as the track.
  if (track >= g.cell && range > 0 && g.cell > 0) {
    const int64_t page = std::max(state.nPage, 0);
    // Length 200, cell 17, units 0 to 99 and page 10 give track 166 and 166 * 10 / 100 = 16,
    // raised to 17 so the thumb is never shorter than a cell.
    g.thumb = std::min(std::max(track * page / range, g.cell), track);
  }
  g.span = range - std::max(state.nPage, 0);
  const int64_t position =
      (state.trackPos != -1 ? state.trackPos : state.nPos) - static_cast<int64_t>(state.nMin);
  if (g.thumb > 0 && g.span > 0) {
    g.offset = std::clamp((track - g.thumb) * position / g.span, int64_t{0}, track - g.thumb);
  }
  return g;
}

ScrollPart ScrollGeometry::HitTest(int64_t p) const {
  if (p < 0) return kPartNone;
  if (p < arrow) return kPartLineUp;
  if (p < arrow + offset) return kPartPageUp;
  if (p < arrow + offset + thumb) return kPartThumb;
  if (p < length - arrow) return kPartPageDown;
  return kPartLineDown;
}

Span ScrollGeometry::BeforeTrack() const {
  if (thumb == 0) return {0, length};
  // A thumb exists only if the track holds a cell, so arrow equals cell here and the span starts
  // at 0.
  return {arrow - cell, arrow + offset - cell};
}

Span ScrollGeometry::ThumbDrawn() const {
  if (thumb == 0) return {};
  return {arrow + offset - cell, arrow + offset + thumb + cell};
}

Span ScrollGeometry::AfterTrack() const {
  if (thumb == 0) return {};
  return {arrow + offset + thumb + cell, length - arrow + cell};
}

Span ScrollGeometry::PartArea(ScrollPart part) const {
  switch (part) {
    case kPartLineUp:
      return {0, arrow};
    case kPartLineDown:
      return {length - arrow, length};
    case kPartPageUp:
      return BeforeTrack();
    case kPartPageDown:
      return AfterTrack();
    case kPartThumb:
      return ThumbDrawn();
    default:
      return {};
  }
}

int ScrollGeometry::DragPosition(const ScrollState& state, int startPos, int64_t delta) const {
  const int64_t free = track - thumb;
  // With 149 free pixels and span 90, a drag of 30 pixels moves 2700 / 149 = 18 positions.
  const int64_t moved = free > 0 && span > 0 ? delta * span / free : 0;
  const int64_t last = static_cast<int64_t>(state.nMax) - state.nPage + 1;
  const int64_t position = std::clamp(startPos + moved, static_cast<int64_t>(state.nMin),
                                      std::max(last, static_cast<int64_t>(state.nMin)));
  return static_cast<int>(position);
}

}  // namespace qx
