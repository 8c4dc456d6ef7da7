/*
 * Prepares message text and button captions as plain string transformations. Wrapping inserts line
 * feeds that ConvertMessageLineEnds turns into "<br>", so wrapping has to come first for its
 * breaks to become markup.
 */
#include "uikit/msgbox/message_text.h"

#include <vector>

namespace qx {
namespace {

constexpr qsizetype kWrapColumn = 55;

// Marks the characters that lie inside a tag of the markup ("<" up to ">",
// "<<" being a literal "<").
std::vector<bool> InsideTags(const QString& text) {
  std::vector<bool> inside(static_cast<size_t>(text.size()), false);
  qsizetype i = 0;
  while (i < text.size()) {
    if (text[i] != u'<') {
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == u'<') {
      i += 2;
      continue;
    }
    const qsizetype close = text.indexOf(u'>', i + 1);
    // An unclosed tag runs to the end of the text, so nothing after it is wrapped.
    const qsizetype end = close < 0 ? text.size() : close + 1;
    for (qsizetype k = i; k < end; ++k) inside[static_cast<size_t>(k)] = true;
    i = end;
  }
  return inside;
}

}  // namespace

QString WrapMessageText(const QString& text, bool wrap) {
  QString result = text;
  if (!wrap) return result;
  // Computed once: replacing a blank by a line feed keeps the length, so the indexes still match
  // result.
  const std::vector<bool> inside = InsideTags(text);
  qsizetype index = kWrapColumn;
  while (index < result.size()) {
    qsizetype blank = index;
    while (blank < result.size() && (result[blank] != u' ' || inside[static_cast<size_t>(blank)])) ++blank;
    if (blank >= result.size()) break;
    result[blank] = u'\n';
    // A break at 60 starts the next line at 61, and the search resumes at 61 + 55 = 116.
    index = blank + kWrapColumn + 1;
  }
  return result;
}

QString ConvertMessageLineEnds(const QString& text) {
  QString result = text;
  // Pairs go first, or their CR would be left behind.
  result.replace(QStringLiteral("\r\n"), QStringLiteral("MSGBOXX_EOL"));
  result.replace(QStringLiteral("\n"), QStringLiteral("MSGBOXX_EOL"));
  result.replace(QStringLiteral("MSGBOXX_EOL"), QStringLiteral("<br>"));
  return result;
}

QString JoinButtonCaptions(const QString& first, const QString& second, const QString& third) {
  QString joined = first;
  // An empty but non-null caption still adds a separator; the dialog's LayOut skips the empty
  // piece.
  if (!second.isNull()) joined += QLatin1Char('\n') + second;
  if (!third.isNull()) joined += QLatin1Char('\n') + third;
  return joined;
}

}  // namespace qx
