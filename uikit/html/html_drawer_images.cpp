// Images in the drawer's text ("bmp", "icon", "ilst"): their attributes,
// where the picture comes from, its drawn size and its place on the line;
// and the process-wide table of pictures by handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <map>

#include "uikit/base/skin_registry.h"
#include "uikit/html/html_drawer.h"
#include "uikit/html/html_loader.h"
#include "uikit/html/html_markup.h"

namespace qx {
namespace {

using html::MulDiv;

// The map is built on first use, so an image can be registered while other static objects are
// still being set up. The three functions below share it without a lock, so they must not run at
// the same time on different threads.
std::map<int, QImage>& HandleTable() {
  static std::map<int, QImage> table;
  return table;
}

// Counting starts at 1 because PlaceImage takes handle 0 to mean that no handle was given.
int& NextHandle() {
  static int next = 1;
  return next;
}

}  // namespace

int RegisterHtmlImage(const QImage& image) {
  // The counter moves on and a released number is not handed out again, so a text that still names
  // an old handle finds no picture rather than a newer one.
  const int handle = NextHandle()++;
  HandleTable()[handle] = image;
  return handle;
}

// Erasing an unknown handle does nothing. Copies already handed out stay valid, since QImage
// shares its pixels by reference count.
void ReleaseHtmlImage(int handle) { HandleTable().erase(handle); }

// An unknown or released handle gives a null image, which PlaceImage skips without taking up room.
QImage HtmlImageByHandle(int handle) {
  const auto found = HandleTable().find(handle);
  return found == HandleTable().end() ? QImage() : found->second;
}

// Reads the whole file into memory and lets Qt tell the format from the bytes. Every failure on
// the way ends in a null image, so the caller has one case to test.
QImage LoadHtmlPictureFile(const QString& path) {
  if (path.isEmpty()) return QImage();
  const QByteArray local = path.toLocal8Bit();
  // Without blocking and checked after opening: a FIFO or a device named in
  // a text must neither block nor be read forever.
  const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return QImage();
  QByteArray bytes;
  struct stat status {};
  // The open descriptor is examined, not the path, so the file that is checked is the file that is
  // read. The size limit is applied before the buffer is allocated.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxHtmlPictureFileBytes) {
    bytes.resize(static_cast<qsizetype>(status.st_size));
    qsizetype done = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the buffer is full,
    // the file ends or an error occurs.
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
      if (got <= 0) break;
      done += got;
    }
    // If the file shrank after its size was taken, the unread tail of the buffer must not reach
    // the decoder.
    bytes.truncate(done);
  }
  ::close(fd);
  if (bytes.isEmpty()) return QImage();
  return QImage::fromData(bytes);
}

// DrawSegment calls this in both passes, and both must arrive at the same box, because painting
// aligns a line by the width that measuring stored. An early return leaves pen and line as they
// were, so a missing picture takes no room.
void CPPHtmlDrawer::PlaceImage(int id, const QString& attributes, Pen& pen, QSize& segmentSize,
                               const Box& rect) {
  ImageParams params;
  auto letters = [this](QStringView text) {
    uint32_t flags = 0;
    for (QChar letter : text) {
      if (letter == u'g') flags |= kImageGray;
      if (letter == u'd') flags |= kImageDarker;
      if (letter == u'l') flags |= kImageLighter;
      // A shadow letter counts only when the drawer has a shadow offset.
      if (letter == u's' && (ShadowOffsetX != 0 || ShadowOffsetY != 0))
        flags |= SoftShadow == 1 ? kImageSoftShadow : kImageHardShadow;
    }
    return flags;
  };
  for (const html::Attribute& attribute : html::ReadAttributes(attributes)) {
    const QString& name = attribute.name;
    const QString& value = attribute.value;
    if (name == u"index") {
      params.index = ParseLength(value, params.index, false);
    } else if (name == u"idres") {
      params.idres = ParseLength(value, params.idres, false);
    } else if (name == u"iddll") {
      params.iddll = ParseLength(value, params.iddll, false);
    } else if (name == u"handle") {
      params.handle = ParseLength(value, params.handle, false);
    } else if (name == u"cx") {
      params.cx = ParseLength(value, params.cx, false);
    } else if (name == u"cy") {
      params.cy = ParseLength(value, params.cy, false);
    } else if (name == u"file") {
      params.file = value;
    } else if (name == u"srcdll") {
      params.srcdll = value;
    } else if (name == u"mask") {
      params.useMask = true;
      params.maskColour = ParseColour(value, params.maskColour);
    } else if (name == u"style") {
      // "style" also sets the hover look, so a differing "hotstyle" has to come after it: style
      // "g" then hotstyle "l" is gray, and lighter under the mouse.
      params.style = params.hotStyle = letters(value);
    } else if (name == u"hotstyle") {
      params.hotStyle = letters(value);
    } else if (name == u"width") {
      // The number and the percent sign are kept apart because what the percentage refers to
      // depends on the tag and is settled below.
      params.width = ParseLength(value, 100, false);
      params.widthPercent = value.endsWith(u'%');
    } else if (name == u"height") {
      params.height = ParseLength(value, 100, false);
      params.heightPercent = value.endsWith(u'%');
    }
  }
  if (params.idres == 0 && params.iddll == 0 && params.handle == 0 && params.file.isEmpty()) return;
  // "iddll" names a resource module; there are none here, so it loads nothing.
  QImage picture;
  // The first source given wins: idres, then file, then handle. One that fails to load does not
  // fall back to the next.
  if (params.idres != 0) {
    picture = SkinRegistry::Shared().Source(params.idres);
  } else if (!params.file.isEmpty()) {
    picture = LoadHtmlPictureFile(params.file);
  } else if (params.iddll == 0 && params.handle != 0) {
    picture = HtmlImageByHandle(params.handle);
  }
  if (picture.isNull()) return;

  const int limit = CPPDrawManager::kMaxSide;
  int width = 0, height = 0, cellWidth = 0, cellHeight = 0;
  if (id == kTagBitmap) {
    QSize natural;
    CPPDrawManager::MeasureBitmap(picture, &natural);
    // Percentages refer to the picture's own size: 200 by 80 at 50% each way gives 100 by 40.
    width = params.widthPercent ? MulDiv(natural.width(), params.width, 100) : params.width;
    height = params.heightPercent ? MulDiv(natural.height(), params.height, 100) : params.height;
  } else if (id == kTagIcon) {
    // For icons a percentage refers to the system icon size, not to the picture. The icon is
    // resized first and the line then uses its measured size.
    const int wanted = params.widthPercent ? MulDiv(kSystemIconSize, params.width, 100) : params.width;
    const int wantedHeight =
        params.heightPercent ? MulDiv(kSystemIconSize, params.height, 100) : params.height;
    picture =
        drawManager_.ResizeIcon(picture, std::clamp(wanted, 0, limit), std::clamp(wantedHeight, 0, limit));
    QSize measured;
    CPPDrawManager::MeasureIcon(picture, &measured);
    width = measured.width();
    height = measured.height();
  } else {
    cellWidth = params.cx;
    cellHeight = params.cy;
    // One given side makes a square cell. With neither, the shorter side of the strip is used: a
    // strip of 96 by 16 has six cells of 16 by 16.
    if (cellWidth > 0 && cellHeight <= 0) cellHeight = cellWidth;
    if (cellHeight > 0 && cellWidth <= 0) cellWidth = cellHeight;
    if (cellWidth <= 0 && cellHeight <= 0)
      cellWidth = cellHeight = std::min(picture.width(), picture.height());
    if (cellWidth <= 0 || cellHeight <= 0) return;  // an empty strip has no cell
    // Only whole cells count, so 100 by 16 with 16 pixel cells also holds six, and index 5 is the
    // last one accepted.
    const int64_t cells = int64_t{picture.width() / cellWidth} * (picture.height() / cellHeight);
    if (cells == 0 || params.index < 0 || params.index >= cells) return;
    width = params.widthPercent ? MulDiv(cellWidth, params.width, 100) : params.width;
    height = params.heightPercent ? MulDiv(cellHeight, params.height, 100) : params.height;
  }
  width = std::clamp(width, 0, limit);
  height = std::clamp(height, 0, limit);
  // Both looks are asked, so a shadow that shows only on hovering has its room from the start and
  // the line does not shift.
  const bool shadow = ((params.style | params.hotStyle) & (kImageHardShadow | kImageSoftShadow)) != 0;
  int boxWidth = width, boxHeight = height;
  if (shadow && width > 0 && height > 0) {
    boxWidth += ShadowOffsetX;
    boxHeight += ShadowOffsetY;
  }
  // The line is broken only if something already stands on it. A picture wider than the whole line
  // stays at the line's start, as a new line would not help.
  if (MaxWidth != 0 && rect.Width() > 0 && boxWidth > rect.right - pen.x && pen.x != lineStartX_)
    EndLine(pen, 1, true, segmentSize, rect);
  // lineRemaining_ is the width still to be placed on this line; PlaceRun works out the
  // justification from it.
  if (!MeasureOnly) lineRemaining_ -= boxWidth;
  if (MeasureOnly) line_.alignment = style_.horizontalAlign;
  const int y = PlaceObject(pen.y, id == kTagImageStrip ? boxHeight : height);
  if (!MeasureOnly && width > 0 && height > 0 && TargetDC != nullptr && TargetDC->isActive()) {
    AddLinkArea(pen.x, y, boxWidth, boxHeight);
    // The link kind is tested too, so a picture outside links keeps its normal look whatever
    // number is hovered.
    const uint32_t flags =
        style_.linkKind != 0 && linkNumber_ == hoveredLink_ ? params.hotStyle : params.style;
    if (id == kTagBitmap) {
      drawManager_.PaintBitmap(*TargetDC, pen.x, y, width, height, picture, params.useMask, params.maskColour,
                               flags, shadow, ShadowOffsetX, ShadowOffsetY, ShadowBlurX, ShadowBlurY,
                               ShadowColour);
    } else if (id == kTagIcon) {
      drawManager_.PaintIcon(*TargetDC, pen.x, y, width, height, picture, flags, shadow, ShadowOffsetX,
                             ShadowOffsetY, ShadowBlurX, ShadowBlurY, ShadowColour);
    } else {
      drawManager_.PaintStripImage(*TargetDC, pen.x, y, width, height, picture, params.index, cellWidth,
                                   cellHeight, params.useMask, params.maskColour, flags, shadow,
                                   ShadowOffsetX, ShadowOffsetY, ShadowBlurX, ShadowBlurY, ShadowColour);
    }
  }
  pen.x = html::ClampExtent(int64_t{pen.x} + boxWidth, kMaxExtent);
}

}  // namespace qx
