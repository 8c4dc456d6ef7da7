// The update feed: an appcast in the form update checkers share (RSS 2.0
// items carrying the Sparkle namespace's version fields), as the program's
// maker publishes it. Reading it only finds the newest version offered for
// this system and where to get it; nothing is downloaded or run.
//
// Thread-safe: pure functions.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qx {

struct UpdateOffer {
  QString version;      // the version compared (sparkle:version)
  QString shownVersion; // what the user is shown (sparkle:shortVersionString, else the version)
  QString link;         // the item's page, else its download
};

// The newest item of `feed` whose download is for Linux or names no system.
// Null, with `problem` set, when the feed is not a well-formed appcast or
// offers nothing for this system.
std::optional<UpdateOffer> ReadUpdateFeed(const QByteArray& feed, QString* problem);

// Compares dotted versions part by part, numbers as numbers ("0.10" is
// newer than "0.9"), other parts as text; a missing part counts as 0.
// Negative, zero or positive as `a` is older, the same or newer.
int CompareVersions(const QString& a, const QString& b);

}  // namespace qx
