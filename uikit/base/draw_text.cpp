/*
 * Lays text out into measured lines, then either reports their size or paints them. LayOut turns
 * the format into a list of lines, with BreakParagraph wrapping each paragraph; Measure sizes that
 * list and DrawFormattedText paints it, so measuring and drawing break lines alike. The breaks
 * depend on the font and the rectangle's width, not its height. The list holds at least one line
 * even for empty text, and the ellipsis code relies on that when it indexes the last shown line.
 */
#include "uikit/base/draw_text.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <vector>

namespace qx {
namespace {

struct LaidLine {
  QString text;
  // Pixels as laid out. It is not updated when the text is elided, so drawing measures the line
  // again.
  int width = 0;
};

// Line breaks count as blanks on a single line, as they do in the formats.
QString SingleLineText(const QString& text) {
  // The pair goes first, so "a\r\nb" becomes "a b" with one blank rather than two.
  QString result = text;
  result.replace(QLatin1String("\r\n"), QLatin1String(" "));
  result.replace(QLatin1Char('\n'), QLatin1Char(' '));
  result.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return result;
}

// Breaks one paragraph at word boundaries into lines no wider than `width`
// (a single word wider than the line stays whole, as GDI keeps it).
void BreakParagraph(const QFont& font, const QString& paragraph, int width, std::vector<LaidLine>& lines) {
  const QFontMetrics metrics(font);
  // An empty paragraph still takes a line, so blank lines keep their height.
  if (paragraph.isEmpty()) {
    lines.push_back({QString(), 0});
    return;
  }
  QTextLayout layout(paragraph, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width decides where the line ends, so it is set before the length is read.
    line.setLineWidth(std::max(width, 1));
    // Blanks left at the break are cut before measuring; otherwise they would shift centred and
    // right-aligned lines.
    QString piece = paragraph.mid(line.textStart(), line.textLength());
    while (piece.endsWith(QLatin1Char(' '))) piece.chop(1);
    lines.push_back({piece, metrics.horizontalAdvance(piece)});
  }
  layout.endLayout();
}

std::vector<LaidLine> LayOut(const QFont& font, const QString& text, int width, uint32_t format) {
  const QFontMetrics metrics(font);
  std::vector<LaidLine> lines;
  if (format & DT_SINGLELINE) {
    const QString line = SingleLineText(text);
    lines.push_back({line, metrics.horizontalAdvance(line)});
    return lines;
  }
  QString normalised = text;
  normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QStringList paragraphs = normalised.split(QLatin1Char('\n'));
  for (const QString& paragraph : paragraphs) {
    if (format & DT_WORDBREAK) {
      BreakParagraph(font, paragraph, width, lines);
    } else {
      lines.push_back({paragraph, metrics.horizontalAdvance(paragraph)});
    }
  }
  return lines;
}

QRect Measure(const QFont& font, const std::vector<LaidLine>& lines, const QRect& rect, uint32_t format) {
  const QFontMetrics metrics(font);
  int widest = 0;
  for (const LaidLine& line : lines) widest = std::max(widest, line.width);
  // DT_SINGLELINE wins over DT_WORDBREAK here, as it does in LayOut.
  const int width = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE) ? rect.width() : widest;
  return QRect(rect.left(), rect.top(), width, static_cast<int>(lines.size()) * metrics.height());
}

}  // namespace

QRect MeasureFormattedText(const QFont& font, const QString& text, const QRect& rect, uint32_t format) {
  return Measure(font, LayOut(font, text, rect.width(), format), rect, format);
}

QRect DrawFormattedText(QPainter& painter, const QString& text, const QRect& rect, uint32_t format) {
  const QFont font = painter.font();
  std::vector<LaidLine> lines = LayOut(font, text, rect.width(), format);
  // Answered before lines are dropped or elided, so the height covers the whole text.
  if (format & DT_CALCRECT) return Measure(font, lines, rect, format);

  const QFontMetrics metrics(font);
  const int lineHeight = metrics.height();
  const bool clip = !(format & DT_NOCLIP);
  // Lines that start inside the rectangle are drawn; with the end ellipsis
  // the last of them takes whatever did not fit.
  size_t shown = lines.size();
  if (clip && !(format & DT_SINGLELINE) && lineHeight > 0) {
    // Rounds up to count a partly visible line: height 40 with 16-pixel lines gives (40 + 15) / 16
    // = 3, the third starting at 32. At least one line is kept.
    const size_t fit = static_cast<size_t>(std::max(1, (rect.height() + lineHeight - 1) / lineHeight));
    shown = std::min(shown, fit);
  }
  if (format & DT_END_ELLIPSIS) {
    if (shown < lines.size()) {
      QString rest = lines[shown - 1].text;
      for (size_t i = shown; i < lines.size(); ++i) rest += QLatin1Char(' ') + lines[i].text;
      // The ellipsis is appended first, so it shows even when the joined text would fit the width.
      lines[shown - 1].text = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, rect.width());
    }
    for (size_t i = 0; i < shown; ++i) {
      if (lines[i].width > rect.width())
        lines[i].text = metrics.elidedText(lines[i].text, Qt::ElideRight, rect.width());
    }
  }

  int top = rect.top();
  const int blockHeight = static_cast<int>(shown) * lineHeight;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) {
      top = rect.top() + (rect.height() - blockHeight) / 2;
    } else if (format & DT_BOTTOM) {
      // QRect::bottom() is top + height - 1, hence the + 1; right() below needs the same.
      top = rect.bottom() + 1 - blockHeight;
    }
  }

  painter.save();
  if (clip) painter.setClipRect(rect, Qt::IntersectClip);
  QRect drawn;
  for (size_t i = 0; i < shown; ++i) {
    const int width = metrics.horizontalAdvance(lines[i].text);
    int left = rect.left();
    if (format & DT_CENTER) {
      left = rect.left() + (rect.width() - width) / 2;
    } else if (format & DT_RIGHT) {
      left = rect.right() + 1 - width;
    }
    const int y = top + static_cast<int>(i) * lineHeight;
    // Text is drawn through a layout with no flags: nothing is taken as a mnemonic.
    painter.drawText(QPoint(left, y + metrics.ascent()), lines[i].text);
    drawn |= QRect(left, y, width, lineHeight);
  }
  painter.restore();
  return drawn;
}

}  // namespace qx
