// How the message box prepares a caller's text and captions before the
// markup drawer sees them.
//
// Thread-safe: pure functions.
#pragma once

#include <QString>

namespace qx {

// With `wrap`, breaks long texts for the box: from index 55 on, the first
// blank at or after the index becomes a line feed and the search goes on
// from that blank's index + 56. Blanks inside a tag (between "<" and ">")
// are never replaced: the search goes on after the tag, so "<a href=...>"
// stays one tag. A literal "<<" opens no tag.
QString WrapMessageText(const QString& text, bool wrap);

// Every CR LF and every remaining LF becomes the markup's "<br>" (by way of
// the marker "MSGBOXX_EOL"); a lone CR stays.
QString ConvertMessageLineEnds(const QString& text);

// The captions joined with "\n", from the first; null ones are left out.
QString JoinButtonCaptions(const QString& first, const QString& second, const QString& third);

}  // namespace qx
