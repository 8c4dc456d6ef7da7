// The program's update checker. Without a feed address (the setting
// "Updates"/"feedUrl", else the one the build was given; none for a build
// a distribution ships) a check tells the user that updates come through
// the system's package manager. With one, a check fetches the feed
// (http, https or a local file) and says whether a newer version is
// offered and where; nothing is downloaded or installed. An automatic check
// runs at most once a day, after the start, and speaks only of a newer
// version.
//
// GUI thread only. Qt's network access runs the transfer itself on its own
// thread; this thread only starts it and takes the finished answer, so a
// slow or silent server never holds the window. A check runs at a time; the
// user's asking while the automatic one runs makes that one speak. The shutdown callbacks are kept and
// never called: this checker never replaces the program.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "app/main/main_frame_seams.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace qx {

class FeedUpdateChecker final : public UpdateChecker {
 public:
  // `currentVersion`: this program's version, compared with the feed's.
  explicit FeedUpdateChecker(QString currentVersion);
  ~FeedUpdateChecker() override;

  void SetFeedUrl(const QString& url) override { feedUrl_ = url.trimmed(); }
  void Init() override;
  void SetAutomaticCheck(bool automatic) override;
  void SetCanShutdownCallback(std::function<int()> callback) override { canShutdown_ = std::move(callback); }
  void SetShutdownRequestCallback(std::function<void()> callback) override {
    shutdownRequest_ = std::move(callback);
  }
  void CheckWithUi(QWidget* window) override;
  void Cleanup() override;

  const QString& FeedUrl() const { return feedUrl_; }
  bool Checking() const;

  // How long a fetch may take before it counts as failed.
  static constexpr int kTransferTimeoutMs = 20000;

 private:
  void Fetch(bool quiet);
  void Answer(QNetworkReply* reply);

  QString currentVersion_;
  QString feedUrl_;
  bool initialised_ = false;
  bool automatic_ = false;
  bool quiet_ = false;  // the running check speaks only of a newer version
  std::function<int()> canShutdown_;
  std::function<void()> shutdownRequest_;
  // Owns the network access and its replies: a queued automatic check and an
  // unfinished transfer die with it.
  std::unique_ptr<QObject> context_;
  QNetworkAccessManager* network_ = nullptr;  // a child of context_, made on the first fetch
  QPointer<QNetworkReply> reply_;
};

// The feed address the program checks: the setting "Updates"/"feedUrl" when
// present, else the build's (QX_UPDATE_FEED, empty unless the build set it).
QString UpdateFeedAddress();

}  // namespace qx
