// The skinned scroll bar's geometry as one pure function of the bar's length
// L, the skin's cell size c and the scroll state (Windows convention: nMax is
// the last unit of the content, the last position is nMax - nPage + 1).
// Arithmetic is 64-bit: a hex view of a multi-terabyte disk has ranges near
// 2^31 and products beyond it.
#pragma once

#include <cstdint>

namespace qx {

struct ScrollState {
  int nMin = 0;
  int nMax = 0;
  int nPage = 0;
  int nPos = 0;
  int trackPos = -1;  // while the thumb is dragged; else -1
};

// Parts of a bar, numbered by the scroll codes they send.
enum ScrollPart : int {
  kPartNone = -1,
  kPartLineUp = 0,
  kPartLineDown = 1,
  kPartPageUp = 2,
  kPartPageDown = 3,
  kPartThumb = 5,
};

struct Span {
  int64_t begin = 0;  // along the bar
  int64_t end = 0;    // exclusive
  bool Contains(int64_t p) const { return p >= begin && p < end; }
  bool Empty() const { return end <= begin; }
};

struct ScrollGeometry {
  int64_t length = 0;
  int64_t cell = 0;
  int64_t arrow = 0;
  int64_t track = 0;
  int64_t thumb = 0;   // 0: no thumb
  int64_t offset = 0;  // of the thumb within the track, 0 ... track - thumb
  int64_t span = 0;    // positions the thumb can take, less one

  // The logical part at coordinate p along the bar.
  ScrollPart HitTest(int64_t p) const;
  // Drawn rectangles along the bar: the thumb is drawn 2c longer than its
  // logical size; without a thumb the track covers the whole bar.
  Span BeforeTrack() const;
  Span ThumbDrawn() const;
  Span AfterTrack() const;
  // The area a pressed part answers to: the logical arrows, else the drawn rectangles.
  Span PartArea(ScrollPart part) const;
  // The position for a thumb dragged by `delta` pixels from `startPos`,
  // clamped to nMin ... nMax - nPage + 1.
  int DragPosition(const ScrollState& state, int startPos, int64_t delta) const;
};

ScrollGeometry ComputeScrollGeometry(int length, int cell, const ScrollState& state);

}  // namespace qx
