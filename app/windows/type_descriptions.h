// The descriptions of file types the preferences window shows beside each
// type: one process-wide map from extension to description, filled from the
// program's "DESCR" text resource (439). The resource is text so that it
// stays editable: "ext=description;" pieces, each trimmed (the line breaks
// between entries vanish), a later pair replacing an earlier one.
//
// GUI thread only.
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

namespace qx {

using TypeDescriptionMap = QHash<QString, QString>;

// The process-wide map.
TypeDescriptionMap& TypeDescriptions();

// Adds the pairs of `resource` to `map`: the bytes up to the first zero byte
// as UTF-8, split at ";" with empty pieces skipped, each piece trimmed; the
// text before the first "=" is the extension (exact, case-sensitive) and the
// rest the description; a piece without "=" gives the empty extension with
// the whole piece as its description.
void ParseTypeDescriptions(QByteArrayView resource, TypeDescriptionMap& map);

// Parses the program's resource into TypeDescriptions() (once: the resource
// is constant). False (the map unchanged, a log record) when the resource is
// missing or empty.
bool LoadTypeDescriptions();

// The description of `type` in TypeDescriptions(); a type without one gets
// the empty description, which is added to the map.
QString TypeDescription(const QString& type);

}  // namespace qx
