// First: the log header's "emit" member must be read before Qt's macro.
#include "common/error/log_sink.h"

#include "uikit/html/link_opening.h"

#include <QDesktopServices>
#include <QUrl>

namespace qx {

bool OpenWebOrMailAddress(const QString& target) {
  const QUrl url(target.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const bool web = (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
  const bool mail = scheme == u"mailto" && !url.path().isEmpty();
  if (url.isValid() && (web || mail)) return QDesktopServices::openUrl(url);
  writeProgramRecord__log(stderr, "Link not opened (not a web or mail address): %s",
                          target.left(260).toUtf8().constData());
  return false;
}

}  // namespace qx
