/*
 * Looks for a newer version in an update feed and tells the user the outcome in a message box.
 * Automatic checks, spaced by a stored time, and checks the user asks for both go through Fetch,
 * which starts one network request; Answer takes its reply, compares versions and chooses the
 * text. reply_ marks the request in flight, so a second check joins the first, and quiet_ says
 * whether an outcome without a newer version goes unsaid.
 */
#include "app/main/feed_update_checker.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "app/main/update_feed.h"
#include "common/text/ui_strings.h"
#include "scancontrol/ui/ui_log.h"
#include "storage/text/format_string.h"
#include "uikit/msgbox/message_box.h"

#ifndef QX_UPDATE_FEED
#define QX_UPDATE_FEED ""
#endif

namespace qx {
namespace {

constexpr int kTextCaption = 20401;
constexpr int kTextThroughPackageManager = 20402;
constexpr int kTextFeedFailed = 20403;
constexpr int kTextNewerVersion = 20404;
constexpr int kTextNewest = 20405;
constexpr int kTextOk = 10150;
constexpr qint64 kAutomaticCheckEverySeconds = 24 * 60 * 60;

QString Str(int id) { return QString::fromStdU16String(LoadUiString(id)); }

QString Formatted(int id, const QString& a, const QString& b = {}, const QString& c = {}) {
  return QString::fromStdU16String(
      FormatString(LoadUiString(id), a.toStdU16String(), b.toStdU16String(), c.toStdU16String()));
}

QSettings Profile() { return QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")); }

// The box is owned by the active window: the main window, whose command
// asked, or whatever the user has brought up since.
void Tell(const QString& text) { ShowHtmlMessageBox(Str(kTextCaption), text, Str(kTextOk)); }

}  // namespace

// The built-in address is only the fallback for a missing key: a stored value wins even when it is
// blank.
QString UpdateFeedAddress() {
  return Profile().value(QStringLiteral("Updates/feedUrl"), QStringLiteral(QX_UPDATE_FEED)).toString().trimmed();
}

// context_ is the receiver of the delayed start and the parent of the network manager, so a start
// still waiting is dropped when the checker goes.
FeedUpdateChecker::FeedUpdateChecker(QString currentVersion)
    : currentVersion_(std::move(currentVersion)), context_(std::make_unique<QObject>()) {}

FeedUpdateChecker::~FeedUpdateChecker() { Cleanup(); }

void FeedUpdateChecker::Init() { initialised_ = true; }

bool FeedUpdateChecker::Checking() const { return reply_ != nullptr; }

void FeedUpdateChecker::SetAutomaticCheck(bool automatic) {
  automatic_ = automatic;
  if (!automatic_ || !initialised_ || feedUrl_.isEmpty()) return;
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  QSettings profile = Profile();
  const qint64 last = profile.value(QStringLiteral("Updates/lastCheck"), 0).toLongLong();
  // A last check 3600 s ago returns here; one 86400 s ago, or none stored (0), goes on. A stored
  // time in the future, as after the clock was set back, does not hold the check off.
  if (last <= now && now - last < kAutomaticCheckEverySeconds) return;
  // Stored before the fetch, so a failed one counts too.
  profile.setValue(QStringLiteral("Updates/lastCheck"), now);
  // After the start-up's own work: the answer may show a box.
  QTimer::singleShot(0, context_.get(), [this] { Fetch(true); });
}

void FeedUpdateChecker::CheckWithUi(QWidget* /*window*/) {
  if (feedUrl_.isEmpty()) {
    UiLog(QStringLiteral("check for updates: no feed; updates come through the package manager"));
    Tell(Str(kTextThroughPackageManager));
    return;
  }
  Fetch(false);
}

void FeedUpdateChecker::Fetch(bool quiet) {
  // An automatic check in flight (true) joined by the user's (false) becomes false and shows its
  // outcome; the other way round it stays false.
  if (reply_) {
    // The check that runs answers, and speaks when the user asked.
    quiet_ = quiet_ && quiet;
    return;
  }
  quiet_ = quiet;
  // An address without a scheme gets http here, and an absolute path becomes a file URL.
  const QUrl url = QUrl::fromUserInput(feedUrl_);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https" && scheme != u"file")) {
    UiLog(QStringLiteral("check for updates: the feed address %1 is not one to fetch").arg(feedUrl_));
    if (!quiet) Tell(Formatted(kTextFeedFailed, feedUrl_.toHtmlEscaped(), QStringLiteral("not an http, https or file address")));
    return;
  }
  if (!network_) network_ = new QNetworkAccessManager(context_.get());
  QNetworkRequest request(url);
  request.setTransferTimeout(kTransferTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  UiLog(QStringLiteral("check for updates: fetching %1").arg(url.toDisplayString()));
  QNetworkReply* reply = network_->get(request);
  reply_ = reply;
  QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] { Answer(reply); });
}

void FeedUpdateChecker::Answer(QNetworkReply* reply) {
  // Read only now, since a check that joined may have changed it. The reply is still emitting
  // finished, hence deleteLater, and reply_ is cleared before a box shows so that a new check can
  // start.
  const bool quiet = quiet_;
  reply->deleteLater();
  reply_ = nullptr;
  QString text;
  if (reply->error() != QNetworkReply::NoError) {
    UiLog(QStringLiteral("check for updates: %1: %2").arg(feedUrl_, reply->errorString()));
    // The box renders HTML, so text from outside is escaped; the log takes it raw.
    text = Formatted(kTextFeedFailed, feedUrl_.toHtmlEscaped(), reply->errorString().toHtmlEscaped());
  } else {
    QString problem;
    const std::optional<UpdateOffer> offer = ReadUpdateFeed(reply->readAll(), &problem);
    if (!offer) {
      UiLog(QStringLiteral("check for updates: %1: %2").arg(feedUrl_, problem));
      text = Formatted(kTextFeedFailed, feedUrl_.toHtmlEscaped(), problem.toHtmlEscaped());
    } else if (CompareVersions(offer->version, currentVersion_) > 0) {
      UiLog(QStringLiteral("check for updates: %1 is offered; this is %2").arg(offer->version, currentVersion_));
      Tell(Formatted(kTextNewerVersion, offer->shownVersion.toHtmlEscaped(), currentVersion_.toHtmlEscaped(),
                             offer->link.toHtmlEscaped()));
      return;
    } else {
      UiLog(QStringLiteral("check for updates: %1 is the newest").arg(currentVersion_));
      text = Formatted(kTextNewest, currentVersion_.toHtmlEscaped());
    }
  }
  // An automatic check troubles the user only with a newer version.
  if (!quiet) Tell(text);
}

void FeedUpdateChecker::Cleanup() {
  initialised_ = false;
  if (reply_) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    // abort emits finished at once, which would run Answer and could show a box, so the connection
    // is cut first.
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
  }
}

}  // namespace qx
