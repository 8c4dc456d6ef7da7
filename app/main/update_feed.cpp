/*
 * Reads an RSS feed in one forward pass and picks the highest version meant for Linux, ranked by
 * CompareVersions. ReadUpdateFeed walks down to the items, ReadItem gathers the fields of one, and
 * ReadEnclosure takes what its download element carries. They share one XML reader, so each must
 * leave it at the end of the element it was given, or the caller's loop would lose its level.
 */
#include "app/main/update_feed.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace qx {
namespace {

constexpr char16_t kSparkleNamespace[] = u"http://www.andymatuschak.org/xml-namespaces/sparkle";
// A feed is a short list; a larger document is not one.
constexpr qsizetype kMaxFeedBytes = 4 << 20;
constexpr int kMaxItems = 10000;

struct FeedItem {
  QString version, shownVersion, link, enclosureUrl;
  bool forThisSystem = true;
};

bool IsSparkle(const QStringView namespaceUri) { return namespaceUri == QStringView(kSparkleNamespace); }

void ReadEnclosure(QXmlStreamReader& xml, FeedItem& item) {
  for (const QXmlStreamAttribute& attribute : xml.attributes()) {
    if (attribute.name() == u"url" && attribute.namespaceUri().isEmpty()) {
      item.enclosureUrl = attribute.value().toString();
    } else if (IsSparkle(attribute.namespaceUri())) {
      // A version element wins over this attribute in either order: read before, it makes this
      // test fail; read after, it overwrites the value in ReadItem.
      if (attribute.name() == u"version" && item.version.isEmpty()) item.version = attribute.value().toString();
      if (attribute.name() == u"shortVersionString" && item.shownVersion.isEmpty())
        item.shownVersion = attribute.value().toString();
      // An item without this attribute stays offered. With several enclosures, the last one that
      // names a system decides for the whole item.
      if (attribute.name() == u"os") item.forThisSystem = attribute.value().compare(u"linux", Qt::CaseInsensitive) == 0;
    }
  }
}

FeedItem ReadItem(QXmlStreamReader& xml) {
  FeedItem item;
  while (xml.readNextStartElement()) {
    const QStringView name = xml.name();
    if (IsSparkle(xml.namespaceUri()) && name == u"version") {
      item.version = xml.readElementText().trimmed();
    } else if (IsSparkle(xml.namespaceUri()) && name == u"shortVersionString") {
      item.shownVersion = xml.readElementText().trimmed();
    } else if (xml.namespaceUri().isEmpty() && name == u"link") {
      item.link = xml.readElementText().trimmed();
    } else if (xml.namespaceUri().isEmpty() && name == u"enclosure") {
      // The attributes belong to the current start tag, so they are read before the skip moves the
      // reader on.
      ReadEnclosure(xml, item);
      xml.skipCurrentElement();
    } else {
      xml.skipCurrentElement();
    }
  }
  return item;
}

}  // namespace

std::optional<UpdateOffer> ReadUpdateFeed(const QByteArray& feed, QString* problem) {
  if (feed.size() > kMaxFeedBytes) {
    *problem = QStringLiteral("the feed is larger than %1 bytes").arg(kMaxFeedBytes);
    return std::nullopt;
  }
  QXmlStreamReader xml(feed);
  std::optional<UpdateOffer> newest;
  bool sawRss = false;
  int items = 0;
  // rss > channel > item; anything else is stepped over.
  if (xml.readNextStartElement() && xml.name() == u"rss") {
    sawRss = true;
    while (xml.readNextStartElement()) {
      if (xml.name() != u"channel") {
        xml.skipCurrentElement();
        continue;
      }
      while (xml.readNextStartElement()) {
        // The count runs over all channels. Items past the limit are skipped rather than ending
        // the loop, so the rest of the channel is still checked for XML errors.
        if (xml.name() != u"item" || ++items > kMaxItems) {
          xml.skipCurrentElement();
          continue;
        }
        FeedItem item = ReadItem(xml);
        if (!item.forThisSystem || item.version.isEmpty()) continue;
        // Strictly greater: of two items with equal versions, the first in the feed stays.
        if (!newest || CompareVersions(item.version, newest->version) > 0) {
          newest = UpdateOffer{item.version, item.shownVersion.isEmpty() ? item.version : item.shownVersion,
                               item.link.isEmpty() ? item.enclosureUrl : item.link};
        }
      }
    }
  }
  // The loops end the same way at a closing tag and at an error, so this test comes first and
  // drops even a version already found.
  if (xml.hasError()) {
    *problem = QStringLiteral("the feed is not well-formed XML (%1, line %2)")
                   .arg(xml.errorString())
                   .arg(xml.lineNumber());
    return std::nullopt;
  }
  if (!sawRss) {
    *problem = QStringLiteral("the feed is not an RSS document");
    return std::nullopt;
  }
  if (!newest) *problem = QStringLiteral("the feed offers no version for this system");
  return newest;
}

int CompareVersions(const QString& a, const QString& b) {
  const QStringList left = a.split(u'.'), right = b.split(u'.');
  // "1.2" against "1.2.0" compares 0 with 0 in the third round and ends as equal.
  for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
    const QString l = i < left.size() ? left[i] : QStringLiteral("0");
    const QString r = i < right.size() ? right[i] : QStringLiteral("0");
    bool lNumber = false, rNumber = false;
    const qulonglong ln = l.toULongLong(&lNumber), rn = r.toULongLong(&rNumber);
    if (lNumber && rNumber) {
      if (ln != rn) return ln < rn ? -1 : 1;
      continue;
    }
    // Reached when either part is not a plain number, or is too large for 64 bits.
    const int text = l.compare(r);
    if (text != 0) return text < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace qx
