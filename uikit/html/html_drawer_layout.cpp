// The drawer's two passes: text segments and tables, runs and tags, lines
// with their metrics, wrapping, justification, breaks, tabs, rules and texts
// from the string table.
#include <algorithm>
#include <climits>

#include "common/text/ui_strings.h"
#include "uikit/html/html_drawer.h"
#include "uikit/html/html_markup.h"

namespace qx {
namespace {

using html::ClampExtent;
using html::MulDiv;

constexpr char16_t kBreakCharacters[] = u" -.,!:;)}]?";

bool IsBreakCharacter(QChar c) {
  // The array ends with the literal's terminating zero, which must not count as a break character.
  for (char16_t b : kBreakCharacters)
    if (b != 0 && c == b) return true;
  return false;
}

int CountBlanks(QStringView text) { return static_cast<int>(text.count(u' ')); }

// Mode 3 turns "hELLO wORLD" into "Hello World". It capitalises only the letters a to z, at the
// start of the run or after a blank.
QString TransformText(QString run, int transform) {
  switch (transform) {
    case 1:
      return run.toUpper();
    case 2:
      return run.toLower();
    case 3: {
      run = run.toLower();
      for (qsizetype i = 0; i < run.size(); ++i) {
        const char16_t c = run[i].unicode();
        if (c >= u'a' && c <= u'z' && (i == 0 || run[i - 1] == u' ')) run[i] = QChar(c - u'a' + u'A');
      }
      return run;
    }
    default:
      return run;
  }
}

// A prefix length that does not end inside a surrogate pair.
qsizetype WholeCharacters(QStringView text, qsizetype length) {
  // The length is moved forward past the pair, not back before it, so a piece of one character
  // cannot shrink to nothing and stall the caller.
  if (length > 0 && length < text.size() && text[length - 1].isHighSurrogate() &&
      text[length].isLowSurrogate())
    return length + 1;
  return length;
}

}  // namespace

// The first pass. It prepares the text and fills the line records that a painting Draw reads, so
// it has to run before painting and again after text or width changes. With a text to measure it
// leaves MeasureOnly at 1; painting needs it at 0.
void CPPHtmlDrawer::Measure(QPainter* dc, const QString& text, QSize* size) {
  TargetDC = dc;
  justification_ = {};
  preparedText_ = text;
  PrepareText();
  QSize result(0, 0);
  if (!preparedText_.isEmpty()) {
    MeasureOnly = 1;
    tableLayouts_.clear();
    Draw(&result, QRect(0, 0, MaxWidth, 0));
    // A text that takes no room is dropped, so a later painting pass has nothing to walk through.
    if (result.width() == 0 && result.height() == 0) preparedText_.clear();
    // The width is capped before the extra pixel is added: a result of 300 by 40 with MaxWidth 200
    // is reported as 201 by 41.
    if (MaxWidth != 0 && MaxWidth < result.width()) result.setWidth(MaxWidth);
    result += QSize(1, 1);
  }
  if (size != nullptr) *size = result;
}

// Runs one pass, measuring or painting, over the prepared text. Measuring appends a record per
// line and painting reads the records back by index, so both passes must meet the same lines in
// the same order. All counters are therefore reset here.
void CPPHtmlDrawer::Draw(QSize* size, const QRect& rect) {
  // Link areas belong to the latest pass only: a painting pass per repaint
  // must not make the list grow.
  linkAreas_.clear();
  if (MeasureOnly) lines_.clear();
  lineIndex_ = 0;
  tableIndex_ = -1;
  tableDepth_ = 0;
  linkNumber_ = -1;
  passStopped_ = false;
  cellsThisPass_ = 0;
  styleStack_.clear();
  justification_ = {};
  const bool painting = !MeasureOnly && TargetDC != nullptr && TargetDC->isActive();
  // Saving and restoring keeps the font and other painter changes of the pass away from the
  // caller.
  if (painting) TargetDC->save();
  ResetStyle();
  SelectStyleFont();
  // The right and bottom edges lie one past the last pixel, unlike QRect::right(), so they are
  // built from width and height. A negative size counts as zero.
  Box box{rect.left(), rect.top(), rect.left() + std::max(0, rect.width()),
          rect.top() + std::max(0, rect.height())};
  const QSize total = DrawFlow(preparedText_, box);
  // The record of a line that was opened but never ended is not a line.
  if (MeasureOnly && lines_.size() > static_cast<size_t>(lineIndex_))
    lines_.resize(static_cast<size_t>(lineIndex_));
  styleStack_.clear();
  justification_ = {};
  if (painting) TargetDC->restore();
  if (size != nullptr) *size = total;
}

// Cuts the text at its outer tables and stacks the pieces: the width is that of the widest piece,
// the height is the sum. Only rect.top moves down between pieces.
QSize CPPHtmlDrawer::DrawFlow(QStringView text, Box rect) {
  html::TagSearch tables(text, u"table");
  int64_t width = 0, height = 0;
  qsizetype pos = 0;
  const qsizetype n = text.size();
  while (pos < n && !passStopped_) {
    const qsizetype at = tables.From(pos);
    if (at > pos) {
      const QSize piece = DrawSegment(text.mid(pos, at - pos), rect);
      width = std::max<int64_t>(width, piece.width());
      height += piece.height();
      rect.top = ClampExtent(int64_t{rect.top} + piece.height(), kMaxExtent);
    }
    if (at >= n || passStopped_) break;
    const qsizetype end = FindTableEnd(text, at);
    // A table nested too deeply is skipped with its content, since the position moves past its end
    // either way.
    if (tableDepth_ < kMaxTableDepth) {
      ++tableDepth_;
      const QSize piece = DrawTable(text.mid(at, end - at), rect);
      --tableDepth_;
      width = std::max<int64_t>(width, piece.width());
      height += piece.height();
      rect.top = ClampExtent(int64_t{rect.top} + piece.height(), kMaxExtent);
    }
    // At least one character is consumed each time, so the loop ends whatever FindTableEnd
    // returns.
    pos = std::max(end, at + 1);
  }
  return QSize(ClampExtent(width, kMaxExtent), ClampExtent(height, kMaxExtent));
}

// Lays out a stretch of text between tables. Each turn of the loop collects one run and the tag
// after it, places the run and then acts on the tag. The body tags wrapped around the text go
// through ApplyTag like those written in it.
QSize CPPHtmlDrawer::DrawSegment(QStringView segment, const Box& rect) {
  const QString text = QStringLiteral("<body>") + segment.toString() + QStringLiteral("</body>");
  rect_ = rect;
  Pen pen{rect.left, rect.top};
  QSize segmentSize(0, 0);
  const int firstLine = lineIndex_;
  pen.x = StartLine(rect);

  // Runs are the text up to the next "<"; "<<" is a literal "<"; a tag runs
  // to the next ">" (a "<" with none after it is dropped). The ">" search
  // is remembered, so a text of many "<" and no ">" is read once.
  html::ForwardSearch closeSearch(text, u">");
  const qsizetype n = text.size();
  qsizetype pos = 0;
  while (pos < n && !passStopped_) {
    QString run;
    QString tag;
    bool hasTag = false;
    while (pos < n) {
      const qsizetype open = text.indexOf(u'<', pos);
      if (open < 0) {
        run += QStringView(text).mid(pos);
        pos = n;
        break;
      }
      run += QStringView(text).mid(pos, open - pos);
      if (open + 1 < n && text[open + 1] == u'<') {
        run += u'<';
        pos = open + 2;
        continue;
      }
      if (open + 1 == n) {
        run += u'<';
        pos = n;
        break;
      }
      const qsizetype close = closeSearch.From(open + 1);
      if (close < 0) {
        pos = open + 1;
        break;
      }
      tag = text.mid(open + 1, close - open - 1);
      hasTag = true;
      pos = close + 1;
      break;
    }
    // The run goes out before its tag is applied, because it still belongs to the style in force
    // ahead of that tag.
    if (!run.isEmpty()) PlaceRun(TransformText(std::move(run), style_.textTransform), pen, segmentSize, rect);
    if (!hasTag || passStopped_) continue;
    QString name, attributes;
    html::SplitTag(tag, &name, &attributes);
    // ApplyTag sees every tag, while the switch handles only those that put something on the line
    // or end it.
    const int id = ApplyTag(name, attributes);
    switch (id) {
      case kTagBreak:
        EndLine(pen, RepeatCount(attributes), false, segmentSize, rect);
        break;
      case kTagTab:
        PlaceTab(attributes, pen, rect);
        break;
      case kTagRule:
        PlaceRule(attributes, pen, rect);
        break;
      case kTagBitmap:
      case kTagIcon:
      case kTagImageStrip:
        PlaceImage(id, attributes, pen, segmentSize, rect);
        break;
      case kTagString:
        PlaceUiString(attributes, pen);
        break;
      default:
        break;
    }
  }
  // A last line with nothing on it is not ended, so a break at the end of the text adds no further
  // empty line.
  if (!passStopped_ && pen.x != lineStartX_) EndLine(pen, 1, false, segmentSize, rect);
  justification_ = {};
  int64_t width = segmentSize.width();
  if (MeasureOnly) {
    // Rules with a percentage were measured as one pixel, as the segment's width was not yet
    // known. Now it is: in a segment 200 wide, a line holding only a 100% rule becomes 1 + 200 =
    // 201, and the segment widens to match.
    for (int i = firstLine; i < lineIndex_ && i < static_cast<int>(lines_.size()); ++i) {
      LineMetrics& line = lines_[i];
      if (line.percentExtension == 0) continue;
      line.width = ClampExtent(int64_t{line.width} + MulDiv(width, line.percentExtension, 100), kMaxExtent);
      width = std::max<int64_t>(width, line.width);
    }
  }
  return QSize(ClampExtent(width, kMaxExtent), ClampExtent(int64_t{pen.y} - rect.top, kMaxExtent));
}

// Opens the line at lineIndex_ and returns where its pen starts. Measuring begins a blank record
// at the left edge, while painting loads the stored record and applies its alignment. lineStartX_
// is kept so that callers can tell an empty line by comparing the pen with it.
int CPPHtmlDrawer::StartLine(const Box& rect) {
  justification_ = {};
  if (MeasureOnly) {
    line_ = LineMetrics();
    line_.alignment = style_.horizontalAlign;
    // The slot is made now and filled by EndLine, which writes only to slots that exist.
    if (lines_.size() <= static_cast<size_t>(lineIndex_)) lines_.resize(static_cast<size_t>(lineIndex_) + 1);
    lineStartX_ = rect.left;
    return lineStartX_;
  }
  // Without a record there is nothing to align by, so the whole pass stops. This is also reached
  // in the normal course, when EndLine opens a line after the last measured one.
  if (LineTableExhausted()) {
    passStopped_ = true;
    lineStartX_ = rect.left;
    return lineStartX_;
  }
  line_ = lines_[static_cast<size_t>(lineIndex_)];
  const int available = rect.Width();
  if (line_.percentExtension != 0)
    line_.width =
        ClampExtent(int64_t{line_.width} + MulDiv(available, line_.percentExtension, 100), kMaxExtent);
  // PlaceRun and PlaceImage count this down as they paint, and PlaceRun counts down the blanks.
  lineRemaining_ = line_.width;
  lineBlanksLeft_ = line_.spaceCount;
  if (line_.alignment == 3 && line_.wrapped) justification_ = {available - line_.width, line_.spaceCount};
  int64_t x = rect.left;
  // With 300 pixels available, a line of 200 starts 50 in when centred and 100 in when set right.
  // Other alignments start at the left edge.
  if (line_.alignment == 1) x = rect.left + (int64_t{available} - line_.width) / 2;
  if (line_.alignment == 2) x = rect.left + int64_t{available} - line_.width;
  lineStartX_ = ClampExtent(x, kMaxExtent);
  return lineStartX_;
}

// Painting indexes the records directly, so this must be asked before each access.
bool CPPHtmlDrawer::LineTableExhausted() const {
  return lineIndex_ < 0 || static_cast<size_t>(lineIndex_) >= lines_.size();
}

// Closes the current line, moves the pen down and opens the next line at once. When measuring,
// this is where the record gets its final values; when painting, the stored height is used as it
// is.
void CPPHtmlDrawer::EndLine(Pen& pen, int lines, bool wrapped, QSize& segmentSize, const Box& rect) {
  if (MeasureOnly) {
    // A line with no text or object takes the height of the current font, so that a lone break
    // still moves down.
    if (line_.height == 0 && line_.descent == 0) {
      line_.height = metrics_.ascent();
      line_.descent = metrics_.descent();
    }
    segmentSize.setWidth(std::max(segmentSize.width(), ClampExtent(int64_t{pen.x} - rect.left, kMaxExtent)));
    line_.width = ClampExtent(int64_t{pen.x} - rect.left, kMaxExtent);
    // Until now height held only the part above the baseline. With 12 above and a descent of 4 the
    // record stores 16, and painting sees this full height.
    line_.height = ClampExtent(int64_t{line_.height} + line_.descent, kMaxExtent);
    // Justification applies only to lines that were wrapped, so a paragraph's last line keeps its
    // natural spacing.
    line_.wrapped = wrapped ? 1 : 0;
    if (static_cast<size_t>(lineIndex_) < lines_.size()) lines_[static_cast<size_t>(lineIndex_)] = line_;
  }
  const int height = line_.height;
  ++lineIndex_;
  // A count of 0 still moves one line. A count of 3 on a line of 16 pixels moves the pen 48 down
  // but uses a single record.
  pen.y = ClampExtent(int64_t{pen.y} + int64_t{std::max(1, lines)} * height, kMaxExtent);
  pen.x = StartLine(rect);
}

// Measuring raises the line's ascent and descent to hold the current font and returns y unchanged.
// Painting returns the top of the text, worked out from the finished line height and the vertical
// alignment.
int CPPHtmlDrawer::PlaceText(int y, int height) {
  if (MeasureOnly) {
    line_.descent = std::max(line_.descent, height - metrics_.ascent());
    line_.height = std::max(line_.height, metrics_.ascent());
    return y;
  }
  int64_t placed = y;
  switch (style_.verticalAlign) {
    case 1:
      placed = y + (int64_t{line_.height} - metrics_.height()) / 2;
      break;
    case 2:
      placed = int64_t{y} + line_.height - metrics_.ascent();
      break;
    case 3:
      // This puts the baseline one line descent above the bottom, so fonts of different sizes
      // share it. With height 20, descent 4 and ascent 12 the text starts 4 down and its baseline
      // is at 16.
      placed = int64_t{y} + line_.height - metrics_.ascent() - line_.descent;
      break;
    default:
      break;
  }
  return ClampExtent(placed, kMaxExtent);
}

// The counterpart of PlaceText for pictures. An object raises only the part above the baseline, so
// a picture 40 high beside text with a descent of 4 makes a line of 44.
int CPPHtmlDrawer::PlaceObject(int y, int height) {
  if (MeasureOnly) {
    line_.height = std::max(line_.height, height);
    return y;
  }
  int64_t placed = y;
  switch (style_.verticalAlign) {
    case 1:
      placed = y + (int64_t{line_.height} - height) / 2;
      break;
    case 2:
      placed = int64_t{y} + line_.height - height;
      break;
    case 3:
      // The object's lower edge stands on the baseline of the text: 44 - 4 - 40 puts that picture
      // at the top of its line.
      placed = int64_t{y} + line_.height - line_.descent - height;
      break;
    default:
      break;
  }
  return ClampExtent(placed, kMaxExtent);
}

int CPPHtmlDrawer::TextWidth(QStringView text) const {
  if (text.isEmpty()) return 0;
  return ClampExtent(metrics_.horizontalAdvance(text.toString()), kMaxExtent);
}

namespace {
// The extra pixels the first `blanks` of `breaks` remaining blanks get when
// `extra` pixels are spread over them, the remainder to the first ones.
int64_t JustificationFor(int extra, int breaks, int blanks) {
  // Returns a running total, not the share of one blank. It also guards the division below against
  // zero breaks.
  if (breaks <= 0 || blanks <= 0) return 0;
  blanks = std::min(blanks, breaks);
  // With 10 pixels over 4 blanks the base is 2 and the remainder 2, so the totals are 3, 6, 8 and
  // 10. A negative extra works the same way, the sign taking the remainder downwards.
  const int64_t base = extra / breaks;
  const int64_t remainder = extra % breaks;
  const int64_t sign = remainder < 0 ? -1 : 1;
  return base * blanks + sign * std::min<int64_t>(blanks, std::abs(remainder));
}
}  // namespace

int CPPHtmlDrawer::JustifiedWidth(QStringView text) const {
  return ClampExtent(
      TextWidth(text) + JustificationFor(justification_.extra, justification_.breaks, CountBlanks(text)),
      kMaxExtent);
}

// Paints one piece of text whose top is at y. Qt draws from the baseline, hence the ascent added
// below, and the background is filled first so that it lies under the letters.
void CPPHtmlDrawer::TextOut(int x, int y, QStringView text) {
  if (TargetDC == nullptr || !TargetDC->isActive() || text.isEmpty()) return;
  if (style_.backgroundMode == 2)
    TargetDC->fillRect(QRect(x, y, JustifiedWidth(text), metrics_.height()),
                       ToQColor(style_.backgroundColour));
  const int baseline = y + metrics_.ascent();
  // With nothing to spread, the piece is drawn in one call.
  if (justification_.breaks <= 0 || justification_.extra == 0 || !text.contains(u' ')) {
    TargetDC->drawText(QPointF(x, baseline), text.toString());
    return;
  }
  // Qt has no text justification: each word goes with its blank, and the
  // blank gets its share of the extra pixels as GDI spreads them.
  int64_t pen = x;
  int blank = 0;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf(u' ', start);
    end = end < 0 ? text.size() : end + 1;
    const QStringView word = text.mid(start, end - start);
    TargetDC->drawText(QPointF(static_cast<double>(pen), baseline), word.toString());
    pen += TextWidth(word);
    if (word.endsWith(u' ')) {
      // The share of this blank is the difference between two running totals, so the shares add up
      // to exactly the extra pixels, with no rounding lost.
      pen += JustificationFor(justification_.extra, justification_.breaks, blank + 1) -
             JustificationFor(justification_.extra, justification_.breaks, blank);
      ++blank;
    }
    start = end;
  }
}

// Takes from the run what fits on the line. On entry spaceLeft is the room left, on return the
// width of the piece. consumed may exceed the piece's length, as blanks at the break are
// swallowed. The run must not be empty, or the clamp below would have its limits reversed.
QString CPPHtmlDrawer::BreakText(QStringView run, int fullWidth, int* spaceLeft, int* consumed) {
  const int space = *spaceLeft;
  // Only the text up to a little past the space left can matter: grow a
  // window until it is wider than the space (or the whole run), so a long
  // run costs time in proportion to what one line holds.
  const int average = std::max(1, metrics_.averageCharWidth());
  // With 300 pixels left and an average of 6 per character, the first window is 2 * 50 + 16 = 116
  // characters, then 464, and so on.
  qsizetype window = std::clamp<qsizetype>(2 * (std::max(space, 0) / average) + 16, 1, run.size());
  bool windowFits = false;
  while (true) {
    windowFits = TextWidth(run.left(window)) <= space;
    if (!windowFits || window == run.size()) break;
    window = std::min(run.size(), window * 4);
  }
  if (windowFits) {  // every prefix fits: the whole run
    *spaceLeft = TextWidth(run);
    *consumed = static_cast<int>(run.size());
    return run.toString();
  }
  const QStringView text = run.left(window);
  std::vector<qsizetype> candidates;
  // Starting at 1 leaves out a break character in first place, which has no text before it to
  // keep.
  for (qsizetype i = 1; i < text.size(); ++i)
    if (IsBreakCharacter(text[i])) candidates.push_back(i);
  // The first candidate whose preceding text is too wide; widths grow with
  // the prefix, so a binary search finds the same one as a walk.
  size_t low = 0, high = candidates.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    // The break character itself is not measured, so a blank that would be trimmed anyway does not
    // push its word to the next line.
    if (TextWidth(text.left(candidates[mid])) > space) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  // low is now the number of candidates whose preceding text fits, so the last of them is the best
  // break.
  if (low > 0) {
    // In "one two three" with room for "one two", the candidates are 3 and 7. The cut falls at 8,
    // the piece is trimmed back to 7 characters, and 8 are consumed.
    const qsizetype cut = candidates[low - 1] + 1;
    qsizetype pieceEnd = cut;
    while (pieceEnd > 0 && run[pieceEnd - 1] == u' ') --pieceEnd;
    // Blanks after the break are skipped, so the next line does not begin with them.
    qsizetype restStart = cut;
    while (restStart < run.size() && run[restStart] == u' ') ++restStart;
    const QStringView piece = run.left(pieceEnd);
    *spaceLeft = TextWidth(piece);
    *consumed = static_cast<int>(std::min<qsizetype>(restStart, INT_MAX));
    return piece.toString();
  }
  if (space == fullWidth) {
    // An empty line: the longest prefix of at least one character that fits.
    qsizetype shortest = 1, longest = text.size();
    // Rounding mid up lets the search advance when only two lengths remain. Length 1 is taken
    // untested, so even a character wider than the line gets placed and the run moves on.
    while (shortest < longest) {
      const qsizetype mid = (shortest + longest + 1) / 2;
      if (TextWidth(text.left(mid)) <= space) {
        shortest = mid;
      } else {
        longest = mid - 1;
      }
    }
    const qsizetype length = WholeCharacters(run, shortest);
    *spaceLeft = TextWidth(run.left(length));
    *consumed = static_cast<int>(length);
    return run.left(length).toString();
  }
  *spaceLeft = 0;
  *consumed = 0;
  // Nothing was taken, so PlaceRun ends the line and offers the same text to the next one.
  return QString();
}

// Places one run, piece by piece, ending the line between pieces. Both passes break the text
// through the same code, and that is how painting finds the lines that measuring recorded.
void CPPHtmlDrawer::PlaceRun(QString run, Pen& pen, QSize& segmentSize, const Box& rect) {
  const bool wrapping = MaxWidth != 0 && rect.Width() > 0;
  qsizetype offset = 0;
  while (offset < run.size() && !passStopped_) {
    // Cleared for each piece and set again only on justified lines, so elsewhere JustifiedWidth
    // equals the plain width.
    justification_ = {};
    const QStringView rest = QStringView(run).mid(offset);
    const int y = PlaceText(pen.y, metrics_.height());
    const int available = ClampExtent(int64_t{rect.right} - pen.x, kMaxExtent);
    QString piece;
    int pieceWidth = 0;
    int consumed = 0;
    if (wrapping) {
      // Goes in as the room left and comes back as the width of the piece.
      pieceWidth = available;
      piece = BreakText(rest, rect.Width(), &pieceWidth, &consumed);
    } else {
      piece = rest.toString();
      pieceWidth = TextWidth(rest);
      consumed = static_cast<int>(rest.size());
    }
    offset += consumed;
    if (MeasureOnly) {
      line_.alignment = style_.horizontalAlign;
      // The blanks are totalled for the line, so that painting knows how many are to share the
      // extra pixels.
      line_.spaceCount += CountBlanks(piece);
    } else if (pieceWidth != 0) {
      // A piece as wide as all that remains is the last on its line. Its trailing blanks are cut
      // off, and the remaining width is lowered to match.
      if (pieceWidth == lineRemaining_ && piece.endsWith(u' ')) {
        qsizetype end = piece.size();
        while (end > 0 && piece[end - 1] == u' ') --end;
        piece.truncate(end);
        const int trimmed = TextWidth(piece);
        lineRemaining_ -= pieceWidth - trimmed;
        pieceWidth = trimmed;
      }
      // The extra is the room right of the pen less what is still to be placed: right edge 300,
      // pen at 100 and 180 remaining leave 20. Working it out afresh for each piece lets runs in
      // different fonts share one line.
      if (line_.alignment == 3 && line_.wrapped)
        justification_ = {ClampExtent(int64_t{rect.right} - pen.x - lineRemaining_, kMaxExtent),
                          lineBlanksLeft_};
      lineRemaining_ -= pieceWidth;
      // From here on the width includes the extra pixels, so the link area, the overline and the
      // pen all cover the stretched text.
      pieceWidth = JustifiedWidth(piece);
      AddLinkArea(pen.x, y, pieceWidth, metrics_.height());
      TextOut(pen.x, y, piece);
      lineBlanksLeft_ -= CountBlanks(piece);
      if (style_.overline && TargetDC != nullptr && TargetDC->isActive())
        drawManager_.PaintLine(*TargetDC, pen.x, y, pen.x + pieceWidth, y, style_.textColour, kFrameSolid,
                               style_.weight >= 700 ? 2 : 1);
    }
    pen.x = ClampExtent(int64_t{pen.x} + pieceWidth, kMaxExtent);
    // Text left over means that the line is full, so it ends as a wrapped one.
    if (offset < run.size()) EndLine(pen, 1, true, segmentSize, rect);
  }
}

// Reads the count from the second character on; no attributes means 1. It may return 0, which
// EndLine and PlaceTab treat as 1.
int CPPHtmlDrawer::RepeatCount(const QString& attributes) const {
  if (attributes.isEmpty()) return 1;
  return std::clamp(ParseLength(QStringView(attributes).mid(1), 1, false), 0, kMaxRepeat);
}

// Stops are counted from the left edge of the rectangle, not from the start of an aligned line.
void CPPHtmlDrawer::PlaceTab(const QString& attributes, Pen& pen, const Box& rect) {
  const int count = RepeatCount(attributes);
  const int64_t width = std::max(1, TabWidth);
  const int64_t offset = int64_t{pen.x} - rect.left;
  int64_t x;
  if (offset % width != 0) {
    // With stops every 40 pixels, an offset of 50 goes to 80, and with a count of 3 to 160. Left
    // of the edge, division already rounds towards the next stop: -50 goes to -40.
    const int64_t stop = (offset >= 0 ? offset / width + 1 : offset / width);
    x = rect.left + (stop + std::max(0, count - 1)) * width;
  } else {
    // A pen already on a stop moves whole tab widths, from 80 to 120 for a single tab.
    x = pen.x + std::max(1, count) * width;
  }
  pen.x = ClampExtent(x, kMaxExtent);
}

void CPPHtmlDrawer::PlaceRule(const QString& attributes, Pen& pen, const Box& rect) {
  // The "hr" style is applied to a copy, so the rule's look does not leak into the text after it.
  // Attributes then override that look.
  DrawerStyle rule = style_;
  rule.borderWidth = 1;
  ApplyStyleName(QStringLiteral("hr"), rule);
  int thickness = rule.borderWidth;
  int width = 100;
  bool percent = true;
  Colorref colour = rule.textColour;
  for (const html::Attribute& attribute : html::ReadAttributes(attributes)) {
    if (attribute.value.isEmpty()) continue;
    if (attribute.name == u"width") {
      percent = attribute.value.endsWith(u'%');
      width = ParseLength(attribute.value, 100, false);
    } else if (attribute.name == u"size") {
      thickness = ParseLength(attribute.value, 1, false);
    } else if (attribute.name == u"color") {
      colour = ParseColour(attribute.value, rule.textColour);
    }
  }
  thickness = std::clamp(thickness, 0, CPPDrawManager::kMaxSide);
  int drawn = width;
  if (percent) {
    if (MeasureOnly) {
      // The final width is unknown while measuring, so the rule counts as one pixel and its
      // percentage is added to the line, for DrawSegment to resolve.
      drawn = 1;
      line_.percentExtension = ClampExtent(int64_t{line_.percentExtension} + width, kMaxExtent);
    } else {
      drawn = MulDiv(rect.Width(), width, 100);
    }
  }
  drawn = std::clamp(drawn, 0, kMaxExtent);
  if (MeasureOnly) {
    // Eight pixels beyond the thickness keep the rule clear of its neighbours: a rule of 3 asks
    // for 11.
    line_.height = std::max(line_.height, thickness + 8);
    line_.alignment = style_.horizontalAlign;
  } else if (TargetDC != nullptr && TargetDC->isActive() && drawn > 0) {
    const int y = pen.y + line_.height / 2;
    drawManager_.PaintLine(*TargetDC, pen.x, y, pen.x + drawn, y, colour, kFrameSolid, thickness);
  }
  pen.x = ClampExtent(int64_t{pen.x} + drawn, kMaxExtent);
}

// Puts a text from the string table on the line in one piece, without wrapping it. An id of zero
// or less, or an empty text, leaves the line untouched.
void CPPHtmlDrawer::PlaceUiString(const QString& attributes, Pen& pen) {
  int id = 0;
  for (const html::Attribute& attribute : html::ReadAttributes(attributes))
    if (attribute.name == u"idres" || attribute.name == u"iddll") id = ParseLength(attribute.value, 0, false);
  if (id <= 0) return;
  const QString text = QString::fromStdU16String(LoadUiString(static_cast<uint32_t>(id)));
  if (text.isEmpty()) return;
  const Justification saved = justification_;
  // The blanks of this text were not counted for the line, so it is painted without a share of the
  // extra pixels and the caller's values are put back afterwards.
  justification_ = {};
  const int width = TextWidth(text);
  if (MeasureOnly) line_.alignment = style_.horizontalAlign;
  const int y = PlaceText(pen.y, metrics_.height());
  if (!MeasureOnly) {
    AddLinkArea(pen.x, y, width, metrics_.height());
    TextOut(pen.x, y, text);
  }
  justification_ = saved;
  pen.x = ClampExtent(int64_t{pen.x} + width, kMaxExtent);
}

}  // namespace qx
