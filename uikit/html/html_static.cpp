/*
 * Shows text with a small set of HTML-like tags and clickable links in a widget. PaintHtml parses
 * only while dirty_ is set, as a new text, a reset or a resize does; otherwise it copies the
 * cached picture. Parse walks the text once, turns tags into changes of the format members and
 * passes text to OutputRun, which sets font and colours and lets DrawWrappedRun break and draw it.
 * output_ and xOffset_ carry the position from run to run, so runs must come in text order. The
 * link areas recorded on the way serve the mouse and tooltip handlers.
 */
#include "uikit/html/html_static.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "uikit/base/ui_font.h"
#include "uikit/html/link_opening.h"
#include "uikit/html/named_colors.h"

namespace qx {
namespace {

// Entities in table order; each becomes the marker U+0001 followed by the
// character row + 2 before tags are parsed, so "&lt;" never opens a tag.
struct EntityRow {
  const char* entity;
  char16_t character;
};
constexpr EntityRow kEntities[] = {
    {"&amp;", u'&'},         {"&bull;", u'\u2022'},   {"&cent;", u'\u00A2'},   {"&copy;", u'\u00A9'},
    {"&deg;", u'\u00B0'},    {"&euro;", u'\u20AC'},   {"&frac12;", u'\u00BD'}, {"&frac14;", u'\u00BC'},
    {"&gt;", u'>'},          {"&iquest;", u'\u00BF'}, {"&lt;", u'<'},          {"&micro;", u'\u00B5'},
    {"&middot;", u'\u00B7'}, {"&nbsp;", u' '},        {"&para;", u'\u00B6'},   {"&plusmn;", u'\u00B1'},
    {"&pound;", u'\u00A3'},  {"&quot;", u'"'},        {"&reg;", u'\u00AE'},    {"&sect;", u'\u00A7'},
    {"&sup1;", u'\u00B9'},   {"&sup2;", u'\u00B2'},   {"&times;", u'\u00D7'},  {"&trade;", u'\u2122'},
};
constexpr int kEntityCount = static_cast<int>(sizeof kEntities / sizeof kEntities[0]);
constexpr char16_t kMarker = 1;
constexpr int kMaxFontHeight = 512;
constexpr int kMaxRuleThickness = 100;

bool StartsWithTag(const QString& text, qsizetype pos, const char* tag) {
  return QStringView(text).mid(pos).startsWith(QLatin1String(tag), Qt::CaseInsensitive);
}

// The characters a run shows: markers become their entities' characters.
QString Shown(QStringView run) {
  QString shown;
  shown.reserve(run.size());
  for (qsizetype i = 0; i < run.size(); ++i) {
    if (run[i] == kMarker && i + 1 < run.size()) {
      // Undoes the row + 2 that Parse writes, so both offsets must change together. A U+0001 that
      // came with the text, followed by a character outside the table, shows as one blank for the
      // two.
      const int row = run[i + 1].unicode() - 2;
      shown += row >= 0 && row < kEntityCount ? QChar(kEntities[row].character) : QChar(u' ');
      ++i;
    } else {
      shown += run[i];
    }
  }
  return shown;
}

int Grown(int height, int step) {  // one unit larger (step 1) or smaller (-1) in magnitude
  // The magnitude stays at 1 or more, so a height never becomes 0: -16 grows to -17, and -1 made
  // smaller stays -1.
  const int magnitude = std::clamp(std::abs(height) + step, 1, kMaxFontHeight);
  return height < 1 ? -magnitude : magnitude;
}

}  // namespace

CXHTMLStatic::CXHTMLStatic(QWidget* parent) : QWidget(parent) {
  // Without tracking, move events arrive only while a button is held, and the cursor would not
  // change over a link.
  setMouseTracking(true);
  ResetAll();
}

CXHTMLStatic::~CXHTMLStatic() = default;

void CXHTMLStatic::SetHtmlText(const QString& text) {
  ResetFormatState();
  text_ = text;
  // Parsing waits for the next paint, so several texts set before it cost one parse.
  update();
}

Colorref CXHTMLStatic::SetBackColorByName(const QString& name) {
  return SetBackColor(ResolveNamedColor(CXNamedColors().ParseNamedColor(name)));
}

// Hands back the former colour. dirty_ is left alone, so a picture already drawn keeps its colours
// until the next parse.
Colorref CXHTMLStatic::SetBackColor(Colorref colour) { return std::exchange(backColour_, colour); }

Colorref CXHTMLStatic::SetForeColorByName(const QString& name) {
  return SetForeColor(ResolveNamedColor(CXNamedColors().ParseNamedColor(name)));
}

Colorref CXHTMLStatic::SetForeColor(Colorref colour) { return std::exchange(textColour_, colour); }

void CXHTMLStatic::ResetFormatState() {
  dirty_ = true;
  underline_ = bold_ = italic_ = centre_ = strikeOut_ = subscript_ = superscript_ = pendingRules_ = 0;
  ruleThickness_ = 2;
  hover_ = insideLink_ = lineBreakRun_ = false;
  unsetCursor();
}

void CXHTMLStatic::ResetAll() {
  ResetFormatState();
  backColour_ = GetSysColor(COLOR_WINDOW);
  textColour_ = 0;
  leftMargin_ = rightMargin_ = 0;
  linkAreas_.clear();
  linkTargets_.clear();
  // The link commands go too, so they have to be registered after a full reset.
  commands.clear();
}

void CXHTMLStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintHtml(painter);
}

void CXHTMLStatic::PaintHtml(QPainter& target) {
  if (!dirty_) {
    target.drawPixmap(0, 0, picture_);
    return;
  }
  dirty_ = false;
  ++parseCount_;
  // At least 1 x 1, because a null pixmap cannot be painted on.
  picture_ = QPixmap(size().expandedTo(QSize(1, 1)));
  picture_.fill(transparentBackground ? QColor(Qt::transparent) : ToQColor(backColour_));
  // Link areas are rebuilt together with the picture, so clicks are matched against what it shows.
  linkAreas_.clear();
  linkTargets_.clear();
  // Counters start from the state ResetFormatState left.
  underline_ = bold_ = italic_ = centre_ = strikeOut_ = subscript_ = superscript_ = pendingRules_ = 0;
  insideLink_ = false;
  if (!text_.isEmpty() && isVisible()) {
    QPainter painter(&picture_);
    Parse(painter);
  }
  target.drawPixmap(0, 0, picture_);
}

// The styles are counters, which lets tags nest: after "<B><B>x</B>" bold_ is still 1 and the text
// that follows stays bold.
QFont CXHTMLStatic::CurrentFont() const {
  QFont font = FontFromLogicalHeight(face_, logicalHeight_, bold_ > 0 ? 700 : 400, italic_ > 0,
                                     underline_ > 0, strikeOut_ > 0);
  return font;
}

void CXHTMLStatic::Parse(QPainter& painter) {
  // Works on a copy, so text_ keeps its entities for the next parse. A marker pair holds no "&",
  // so "&amp;lt;" becomes the pair for "&" followed by "lt;" and shows as "&lt;", not as "<".
  QString text = text_;
  for (int row = 0; row < kEntityCount; ++row)
    text.replace(QLatin1String(kEntities[row].entity), QString(QChar(kMarker)) + QChar(char16_t(row + 2)));
  paintText_ = textColour_;
  paintBack_ = backColour_;
  output_ = Area{leftMargin_, 0, width() - rightMargin_, height()};
  lineY_ = output_.top;
  const QFont base = font();
  const QString baseFace = base.family().left(31);
  // pixelSize() is -1 for a font set in points. Points are then converted at 96 to the inch: 9
  // points give 9 * 96 / 72 = 12 pixels.
  const int basePixels = base.pixelSize() > 0 ? base.pixelSize() : std::max(1, base.pointSize() * 96 / 72);
  const int baseHeight = -std::min(basePixels, kMaxFontHeight);
  face_ = baseFace;
  logicalHeight_ = baseHeight;
  sizeChanged_ = false;
  totalTextWidth_ = 0;
  xOffset_ = 0;

  const qsizetype n = text.size();
  qsizetype pos = 0;
  auto closeOf = [&](qsizetype from) { return text.indexOf(u'>', from); };
  // A tag that no ">" ends: the rest is shown as text and the parse ends.
  auto restAsText = [&] {
    OutputRun(painter, text.mid(pos), false);
    pos = n;
  };
  struct Counter {
    const char* open;
    const char* close;
    int* counter;
  };
  // These names include their ">", so "<B>" does not match the start of "<BIG>" or "<BR>".
  const Counter counters[] = {{"<B>", "</B>", &bold_},
                              {"<I>", "</I>", &italic_},
                              {"<U>", "</U>", &underline_},
                              {"<CENTER>", "</CENTER>", &centre_},
                              {"<STRIKE>", "</STRIKE>", &strikeOut_}};
  while (pos < n) {
    if (text[pos] != u'<') {
      // "&lt;" is already a marker pair at this point, so only a "<" written as such ends the run.
      const qsizetype next = text.indexOf(u'<', pos);
      const qsizetype end = next < 0 ? n : next;
      OutputRun(painter, text.mid(pos, end - pos), false);
      pos = end;
      continue;
    }
    bool matched = false;
    for (const Counter& c : counters) {
      if (StartsWithTag(text, pos, c.open)) {
        ++*c.counter;
        pos += static_cast<qsizetype>(std::strlen(c.open));
        matched = true;
        break;
      }
      if (StartsWithTag(text, pos, c.close)) {
        // A stray closing tag is ignored at zero; a negative count would swallow the next opening
        // tag.
        if (*c.counter > 0) --*c.counter;
        pos += static_cast<qsizetype>(std::strlen(c.close));
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (StartsWithTag(text, pos, "<BIG>") || StartsWithTag(text, pos, "</SMALL>")) {
      // Closing <SMALL> takes its step back, so it grows the font just as <BIG> does.
      logicalHeight_ = Grown(logicalHeight_, 1);
      pos += StartsWithTag(text, pos, "<BIG>") ? 5 : 8;
    } else if (StartsWithTag(text, pos, "</BIG>") || StartsWithTag(text, pos, "<SMALL>")) {
      logicalHeight_ = Grown(logicalHeight_, -1);
      pos += StartsWithTag(text, pos, "</BIG>") ? 6 : 7;
    } else if (StartsWithTag(text, pos, "<SUB>")) {
      ++subscript_;
      pos += 5;
    } else if (StartsWithTag(text, pos, "</SUB>")) {
      if (subscript_ > 0) --subscript_;
      pos += 6;
    } else if (StartsWithTag(text, pos, "<SUP>")) {
      ++superscript_;
      pos += 5;
    } else if (StartsWithTag(text, pos, "</SUP>")) {
      if (superscript_ > 0) --superscript_;
      pos += 6;
    } else if (StartsWithTag(text, pos, "<FONT")) {
      const qsizetype close = closeOf(pos);
      if (close < 0) {
        restAsText();
        continue;
      }
      const QString attributes = text.mid(pos + 5, close - pos - 5);
      qsizetype i = 0;
      while (i < attributes.size()) {
        while (i < attributes.size() && attributes[i] == u' ') ++i;
        if (i >= attributes.size()) break;
        const char* names[] = {"COLOR", "BGCOLOR", "FACE", "SIZE"};
        int which = -1;
        for (int k = 0; k < 4 && which < 0; ++k)
          if (QStringView(attributes).mid(i).startsWith(QLatin1String(names[k]), Qt::CaseInsensitive))
            which = k;
        // An unknown word is skipped up to the next blank.
        if (which < 0) {
          const qsizetype blank = attributes.indexOf(u' ', i);
          i = blank < 0 ? attributes.size() : blank;
          continue;
        }
        const qsizetype open = attributes.indexOf(u'"', i);
        if (open < 0) break;
        const qsizetype end = attributes.indexOf(u'"', open + 1);
        if (end < 0) {
          // A quote without a partner is stepped over, so i still advances and the loop ends.
          i = open + 1;
          continue;
        }
        const QString value = attributes.mid(open + 1, end - open - 1);
        i = end + 1;
        if (which == 0) paintText_ = ResolveNamedColor(CXNamedColors().ParseNamedColor(value));
        if (which == 1) paintBack_ = ResolveNamedColor(CXNamedColors().ParseNamedColor(value));
        if (which == 2) face_ = value.left(31);
        if (which == 3) {
          int size = 0;
          for (QChar c : value) {
            if (!c.isDigit() || c.unicode() > 127) break;
            size = std::min(size * 10 + (c.unicode() - u'0'), kMaxFontHeight);
          }
          // Heights are held as negative numbers, so subtracting enlarges: at -16, SIZE="4" gives
          // -20. The size is relative to the current height, not absolute, and a value that starts
          // with no digit changes nothing.
          const int64_t height = int64_t{logicalHeight_} - size;
          logicalHeight_ = static_cast<int>(std::clamp<int64_t>(height, -kMaxFontHeight, kMaxFontHeight));
          if (logicalHeight_ == 0) logicalHeight_ = -1;
          sizeChanged_ = true;
        }
      }
      pos = close + 1;
    } else if (StartsWithTag(text, pos, "</FONT>")) {
      // There is no stack of fonts: one closing tag returns to the control's own colours, face and
      // height, however many <FONT> tags are open.
      paintText_ = textColour_;
      paintBack_ = backColour_;
      face_ = baseFace;
      logicalHeight_ = baseHeight;
      if (sizeChanged_) output_.top += lastDescent_;
      sizeChanged_ = false;
      pos += 7;
    } else if (StartsWithTag(text, pos, "<CODE>")) {
      face_ = QStringLiteral("Courier New");
      pos += 6;
    } else if (StartsWithTag(text, pos, "</CODE>")) {
      // The height goes back to the base as well, so a size set by <BIG> or <FONT> earlier also
      // ends here.
      face_ = baseFace;
      logicalHeight_ = baseHeight;
      pos += 7;
    } else if (StartsWithTag(text, pos, "<A HREF=")) {
      const qsizetype close = closeOf(pos);
      if (close < 0) {
        restAsText();
        continue;
      }
      // From the ninth character after "<" to the one before the last
      // before ">": the quotes around the value fall away.
      const qsizetype start = pos + 9;
      // In <A HREF="x.y"> the opening quote is at 8 and ">" at 13, so the text from 9 up to 12 is
      // taken: x.y. An empty value gives an empty target.
      linkTarget_ = close - 1 > start ? text.mid(start, close - 1 - start) : QString();
      insideLink_ = true;
      pos = close + 1;
    } else if (StartsWithTag(text, pos, "</A>")) {
      insideLink_ = false;
      pos += 4;
    } else if (StartsWithTag(text, pos, "<HR")) {
      const qsizetype close = closeOf(pos);
      if (close < 0) {
        restAsText();
        continue;
      }
      // "SIZE=" counts only inside the rule's own tag.
      const QString tag = text.mid(pos + 3, close - pos - 3);
      const qsizetype size = tag.indexOf(QLatin1String("SIZE="), 0, Qt::CaseInsensitive);
      if (size >= 0) {
        int thickness = 0;
        for (qsizetype k = size + 5; k < tag.size() && tag[k].isDigit() && tag[k].unicode() < 128; ++k)
          thickness = std::min(thickness * 10 + (tag[k].unicode() - u'0'), kMaxRuleThickness);
        // Without "SIZE=" the thickness set before stays in force; a thickness of 0 still breaks
        // the line but draws no rule.
        ruleThickness_ = thickness;
      }
      pos = close + 1;
      // Counted before the line break is put out, because OutputRun draws the rule right after
      // that break, below the finished line.
      ++pendingRules_;
      OutputRun(painter, QStringLiteral("\r\n"), true);
    } else if (StartsWithTag(text, pos, "<BR>")) {
      pos += 4;
      OutputRun(painter, QStringLiteral("\r\n"), true);
    } else {
      // Only the "<" is put out here; what follows is read on as ordinary text, so "<P>" appears
      // as "<" and then "P>".
      OutputRun(painter, QStringLiteral("<"), false);  // no tag of this markup: shown as text
      ++pos;
    }
  }
}

void CXHTMLStatic::OutputRun(QPainter& painter, const QString& run, bool lineBreak) {
  const QFont font = CurrentFont();
  painter.setFont(font);
  painter.setPen(ToQColor(paintText_));
  if (transparentBackground) {
    painter.setBackgroundMode(Qt::TransparentMode);
  } else {
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(ToQColor(paintBack_));
  }
  const QFontMetrics metrics(font);
  lastDescent_ = metrics.descent();
  // Moves the run down or up by half the ascent, 6 pixels for an ascent of 12. Deeper nesting adds
  // nothing, and one of each cancels out.
  int shift = 0;
  if (subscript_ > 0) shift += metrics.ascent() / 2;
  if (superscript_ > 0) shift -= metrics.ascent() / 2;
  output_.top += shift;
  output_.bottom += shift;
  // Centring moves the left edge for this run only; it is put back after drawing.
  const int savedLeft = output_.left;
  const int runWidth = lineBreak ? 0 : metrics.horizontalAdvance(Shown(run));
  if (centre_ > 0) output_.left = (output_.right - output_.left - runWidth) / 2;
  totalTextWidth_ = static_cast<int>(std::min<int64_t>(int64_t{totalTextWidth_} + runWidth, INT_MAX));
  std::vector<QRect> lines;
  const int end = DrawWrappedRun(painter, run, output_, xOffset_, &lines);
  xOffset_ = lineBreak ? 0 : end;
  // The shift is subtracted rather than an old top restored, because DrawWrappedRun has moved the
  // top on to the line it reached.
  output_.top -= shift;
  output_.bottom -= shift;
  output_.left = savedLeft;
  // Every drawn line of a link is clickable, not only the last one.
  if (insideLink_)
    for (const QRect& line : lines) {
      // Both lists grow in step: the index LinkAt finds in linkAreas_ also picks the target.
      linkAreas_.push_back(line);
      linkTargets_.push_back(linkTarget_);
    }
  if (pendingRules_ > 0) {
    painter.save();
    painter.setPen(QPen(ToQColor(paintText_), ruleThickness_, Qt::SolidLine, Qt::FlatCap));
    // A pen is centred on its line, so half the thickness is added to make the rule start at the
    // top edge: 2 pixels thick, it is drawn at top + 1. The margins are added back so that it
    // spans the full width.
    const double y = output_.top + ruleThickness_ / 2.0;
    if (ruleThickness_ > 0)
      painter.drawLine(QPointF(output_.left - leftMargin_, y), QPointF(output_.right + rightMargin_, y));
    painter.restore();
    output_.top += ruleThickness_;
    output_.bottom += ruleThickness_;
    xOffset_ = 0;
    --pendingRules_;
  }
}

int CXHTMLStatic::DrawWrappedRun(QPainter& painter, const QString& run, Area& rect, int xOffset,
                                 std::vector<QRect>* lines) {
  // No room is left. Since the top is set to the bottom once the area is full, later runs end here
  // too.
  if (rect.top >= rect.bottom - 1) return 0;
  const QFontMetrics metrics(painter.font());
  const int lineHeight = std::max(1, metrics.height());
  int y = rect.top;
  int endX = xOffset;
  qsizetype i = 0;
  const qsizetype n = run.size();
  // Blanks are dropped at the start of a line, but kept when the run continues behind earlier
  // text.
  if (xOffset <= 0)
    while (i < n && run[i] == u' ') ++i;
  QString line;
  // Finishes the collected line. One that would cross the bottom edge is neither drawn nor given a
  // link area, yet the position still moves. With advance false, y stays, so that the next run can
  // continue on the same line.
  auto drawLine = [&](bool advance) {
    const int lineWidth = metrics.horizontalAdvance(line);
    if (y <= rect.bottom - lineHeight && !line.isEmpty()) {
      painter.drawText(QPointF(rect.left + xOffset, y + metrics.ascent()), line);
      lines->push_back(QRect(rect.left + xOffset, y, lineWidth, lineHeight));
    }
    endX = xOffset + lineWidth;
    if (advance) y += lineHeight;
    xOffset = 0;
    line.clear();
  };
  while (i < n && y < rect.bottom) {
    QString word;
    bool lineEnd = false;
    while (i < n) {
      const QChar c = run[i];
      // Must come before the line break tests: the second character of a pair can itself be a
      // control character. "&gt;" is row 8 and is written as U+0001 U+000A, which would otherwise
      // break the line. A blank from "&nbsp;" also passes here without ending the word.
      if (c == kMarker && i + 1 < n) {
        word += Shown(QStringView(run).mid(i, 2));
        i += 2;
        continue;
      }
      if (c == u'\r' && i + 1 < n && run[i + 1] == u'\n') {
        i += 2;
        lineEnd = true;
        break;
      }
      if (c == u'\n') {
        ++i;
        lineEnd = true;
        break;
      }
      word += c;
      ++i;
      // The blank stays with the word before it, so lines break after blanks.
      if (c == u' ') break;
    }
    // Two pixels are held back at the right edge: 100 wide with an offset of 30 leaves 68.
    const int available = rect.right - rect.left - xOffset - 2;
    if (metrics.horizontalAdvance(line + word) < available) {
      line += word;
    } else if (line.isEmpty()) {
      // The word does not fit behind the earlier text, so it moves to a new line. There it is
      // taken whole even if it is wider than the area; words are not split.
      if (xOffset > 0) {
        y += lineHeight;
        xOffset = 0;
      }
      line = word;
    } else {
      drawLine(true);
      line = word;
    }
    if (lineEnd) drawLine(true);
  }
  if (!line.isEmpty()) drawLine(false);
  // With less than one line left, the area is marked as full: at bottom 100, y 90 and a line
  // height of 16, the top becomes 100.
  rect.top = rect.bottom - y < lineHeight ? rect.bottom : y;
  return endX;
}

void CXHTMLStatic::resizeEvent(QResizeEvent* event) {
  // Line breaks and link areas depend on the size, so the picture has to be made anew.
  dirty_ = true;
  QWidget::resizeEvent(event);
}

int CXHTMLStatic::LinkAt(const QPoint& point) const {
  for (size_t i = 0; i < linkAreas_.size(); ++i)
    if (linkAreas_[i].contains(point)) return static_cast<int>(i);
  return -1;
}

void CXHTMLStatic::mouseMoveEvent(QMouseEvent* event) {
  if (!linkAreas_.empty() && isVisible()) {
    hover_ = LinkAt(event->position().toPoint()) >= 0;
    if (hover_) {
      setCursor(Qt::PointingHandCursor);
    } else {
      unsetCursor();
    }
  }
  QWidget::mouseMoveEvent(event);
}

void CXHTMLStatic::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  // The widget that took the press also gets a release outside it, and the area of an overlong
  // word can reach past the edge, so the point is checked first.
  if (event->button() == Qt::LeftButton && rect().contains(point)) {
    const int link = LinkAt(point);
    if (link >= 0) FollowLink(linkTargets_[static_cast<size_t>(link)]);
  }
  QWidget::mouseReleaseEvent(event);
}

bool CXHTMLStatic::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int link = showLinkTooltips ? LinkAt(help->pos()) : -1;
    const QString target = link >= 0 ? linkTargets_[static_cast<size_t>(link)] : QString();
    // Targets that start with "APP:" name a command rather than an address and get no tooltip.
    if (!target.isEmpty() && !target.startsWith(QLatin1String("APP:"), Qt::CaseInsensitive)) {
      QToolTip::showText(help->globalPos(), target, this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

bool CXHTMLStatic::FollowLink(const QString& target) {
  QString name = target;
  if (name.startsWith(QLatin1String("APP:"), Qt::CaseInsensitive)) {
    name.remove(0, 4);
  } else if (name.startsWith(QLatin1String("\"APP:"), Qt::CaseInsensitive)) {
    // With a blank after the "=", as in <A HREF= "APP:x">, the target keeps its opening quote and
    // arrives as "APP:x without the closing one.
    name.remove(0, 5);
  } else {
    return OpenWebOrMailAddress(target);
  }
  if (name.startsWith(u'"')) name.remove(0, 1);
  if (name.endsWith(u'"')) name.chop(1);
  for (const AppCommandEntry& entry : commands) {
    // Entries whose receiver is gone are passed over, so a later entry of the same name can still
    // answer.
    if (entry.name.compare(name, Qt::CaseInsensitive) != 0 || entry.receiver.isNull()) continue;
    if (entry.action) entry.action(entry.wParam);
    // A matching entry counts as handled even when it has no action.
    return true;
  }
  return false;
}

}  // namespace qx
