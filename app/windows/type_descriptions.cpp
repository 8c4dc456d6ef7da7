// Before any Qt header: the log sink has a member named like Qt's emit macro.
#include "common/error/log_sink.h"
//
#include "app/windows/type_descriptions.h"

#include <QFile>

// Fills one shared map from a text resource and answers lookups from it. A lookup made before the
// load stores an empty description, which the later parse replaces if the resource names that
// type. The registration stands outside the namespace because Q_INIT_RESOURCE cannot be used
// inside one.
static void RegisterDescriptionResource() { Q_INIT_RESOURCE(descr); }

namespace qx {

TypeDescriptionMap& TypeDescriptions() {
  static TypeDescriptionMap map;
  return map;
}

void ParseTypeDescriptions(QByteArrayView resource, TypeDescriptionMap& map) {
  const qsizetype end = resource.indexOf('\0');
  const QString text = QString::fromUtf8(end < 0 ? resource : resource.first(end));
  for (const QStringView piece : QStringView(text).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    // A piece of only whitespace passes SkipEmptyParts: "jpg=Photo;\n" also stores an empty
    // description under the empty key. Spaces around "=" stay, so "a = b" gives the key "a ".
    const QStringView entry = piece.trimmed();
    const qsizetype equals = entry.indexOf(QLatin1Char('='));
    if (equals < 0) {
      map.insert(QString(), entry.toString());
    } else {
      map.insert(entry.first(equals).toString(), entry.sliced(equals + 1).toString());
    }
  }
}

bool LoadTypeDescriptions() {
  // The resource is constant: parsing it again would give the same pairs.
  static bool loaded = false;
  if (loaded) return true;
  RegisterDescriptionResource();
  QFile resource(QStringLiteral(":/descr/439.txt"));
  const QByteArray bytes = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
  // An unopened resource ends here too; `loaded` stays false, so the next call tries and logs
  // again.
  if (bytes.isEmpty()) {
    writeLine__log(consoleSink__log(), LogLevel::Error, "the file-type descriptions resource is missing");
    return false;
  }
  ParseTypeDescriptions(bytes, TypeDescriptions());
  loaded = true;
  return true;
}

QString TypeDescription(const QString& type) {
  TypeDescriptionMap& map = TypeDescriptions();
  auto found = map.find(type);
  if (found == map.end()) found = map.insert(type, QString());
  return found.value();
}

}  // namespace qx
