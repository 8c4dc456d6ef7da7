// The main menu's "Check for updates..." and "Quarnex log" as a user meets
// them: each answers with a box, whatever the machine has (no update feed, a
// feed that offers a newer version, the newest, a broken or silent one; no
// program to open the log).
#include <gtest/gtest.h>

#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/main/feed_update_checker.h"
#include "app/main/update_feed.h"
#include "scancontrol/session/data_folder.h"
#include "tests/app/actions_test_support.h"
#include "tests/protection/protection_test_support.h"
#include "tests/scancontrol/ui/box_watcher.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

// Answers every connection on 127.0.0.1 with `response` (the whole HTTP
// answer) and closes it.
class OneAnswerServer {
 public:
  explicit OneAnswerServer(QByteArray response) : response_(std::move(response)) {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // The request's head has arrived once its blank line has.
          buffer_ += socket->readAll();
          if (!buffer_.contains("\r\n\r\n")) return;
          socket->write(response_);
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
  }
  QString Url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(QLatin1String(path));
  }

 private:
  QByteArray response_;
  QByteArray buffer_;
  QTcpServer server_;
};

QByteArray HttpOk(const QByteArray& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray Appcast(const char* version) {
  return QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
 <channel><title>Quarnex</title>
  <item><title>Windows build</title>
   <enclosure url="https://example.invalid/qx-99.exe" sparkle:version="99.9" sparkle:os="windows"/></item>
  <item><title>Quarnex )") + version + R"(</title><link>https://example.invalid/download</link>
   <enclosure url="https://example.invalid/qx.tar.xz" sparkle:version=")" + version + R"(" length="1" type="application/octet-stream"/></item>
 </channel></rss>)";
}

using MenuCommands = MainWindowTest;

// The feed the setting names (none, a newer version, the newest, a page that
// is no feed, a server that is not there) and the box each check ends in.
TEST_F(MenuCommands, CheckForUpdatesAnswersWithABoxOnEveryPath) {
  TempDir dir("qx-update-feed");
  OneAnswerServer newer(HttpOk(Appcast("99.0")));
  OneAnswerServer garbage(HttpOk("<html><body>Not here</body></html>"));
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const QString closedUrl = QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(closed.serverPort());
  closed.close();  // nothing listens there now: the connection is refused
  const std::string oldFeed = dir.File("feed.xml");
  std::ofstream(oldFeed) << Appcast("0.0.1").toStdString();

  struct Case {
    const char* what;
    QString feed;
    QString expected;
  } cases[] = {
      {"no feed", QString(), QStringLiteral("system's package manager")},
      {"a newer version", newer.Url("/feed.xml"), QStringLiteral("Quarnex 99.0 is available")},
      {"the newest", QUrl::fromLocalFile(QString::fromStdString(oldFeed)).toString(),
       QStringLiteral("is the newest version")},
      {"no feed at the address", garbage.Url("/feed.xml"), QStringLiteral("could not be read: the feed is not an RSS")},
      {"nothing listening", closedUrl, QStringLiteral("could not be read: Connection refused")},
  };
  for (const Case& each : cases) {
    QSettings profile(QStringLiteral("Zentavo"), QStringLiteral("Quarnex"));
    if (each.feed.isNull())
      profile.remove(QStringLiteral("Updates/feedUrl"));
    else
      profile.setValue(QStringLiteral("Updates/feedUrl"), each.feed);
    // Today's automatic check has run already: only the asked one speaks.
    profile.setValue(QStringLiteral("Updates/lastCheck"), QDateTime::currentSecsSinceEpoch());
    profile.sync();
    MakeWindow();
    window->InitUpdater();
    BoxWatcher boxes;
    window->OnCommand(1013);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 30000)) << each.what;
    ASSERT_EQ(boxes.texts.size(), 1) << each.what;
    EXPECT_EQ(boxes.captions[0], QStringLiteral("Check for updates")) << each.what;
    // The box breaks its lines itself.
    const QString text = QString(boxes.texts[0]).replace(QStringLiteral("<br>"), QStringLiteral(" "));
    EXPECT_TRUE(text.contains(each.expected)) << each.what << ": " << text.toStdString();
  }
  QSettings(QStringLiteral("Zentavo"), QStringLiteral("Quarnex")).remove(QStringLiteral("Updates"));
}

TEST(UpdateFeed, NewestItemForThisSystemAndVersionsComparedByNumber) {
  QString problem;
  const std::optional<UpdateOffer> offer = ReadUpdateFeed(Appcast("1.10.0"), &problem);
  ASSERT_TRUE(offer) << problem.toStdString();
  EXPECT_EQ(offer->version, QStringLiteral("1.10.0"));  // the Windows item's 99.9 is not this system's
  EXPECT_EQ(offer->link, QStringLiteral("https://example.invalid/download"));
  EXPECT_GT(CompareVersions(QStringLiteral("1.10.0"), QStringLiteral("1.9.3")), 0);
  EXPECT_EQ(CompareVersions(QStringLiteral("1.2"), QStringLiteral("1.2.0")), 0);
  EXPECT_LT(CompareVersions(QStringLiteral("0.1.0"), QStringLiteral("0.1.0.1")), 0);
  for (const char* broken : {"", "<rss><channel><item>", "<html/>", "<rss><channel></channel></rss>"}) {
    problem.clear();
    EXPECT_FALSE(ReadUpdateFeed(QByteArray(broken), &problem)) << broken;
    EXPECT_FALSE(problem.isEmpty()) << broken;
  }
}

// No program could open the log: the user is told where the file is.
TEST_F(MenuCommands, QuarnexLogThatNoProgramOpensSaysWhereTheFileIs) {
  QUrl asked;
  window->Actions().openUrl = [&](const QUrl& url) {
    asked = url;
    return false;
  };
  BoxWatcher boxes;
  window->OnCommand(1015);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 5000));
  EXPECT_EQ(boxes.captions[0], QStringLiteral("Quarnex log"));
  ASSERT_TRUE(asked.isLocalFile());
  EXPECT_TRUE(asked.toLocalFile().endsWith(QStringLiteral("/qx.log")));
  EXPECT_TRUE(boxes.texts[0].contains(asked.toLocalFile())) << boxes.texts[0].toStdString();

  window->Actions().openUrl = [](const QUrl&) { return true; };
  BoxWatcher none;
  window->OnCommand(1015);
  QTest::qWait(200);
  EXPECT_TRUE(none.texts.isEmpty());
}

// Root without a desktop session and without a browser: the real xdg-open
// finds no program (here: a PATH holding it and the tools it runs, and no
// desktop files), and the log's and the help's boxes say where they are.
TEST_F(MenuCommands, LogAndHelpThatXdgOpenCannotOpenSayWhereTheyAre) {
  TempDir dir("qx-no-opener");
  const std::string bin = dir.MakeSubdir("bin");
  for (const char* tool : {"xdg-open", "xdg-mime", "sh", "sed", "grep", "egrep", "tr", "cut", "head",
                           "basename", "dirname", "awk", "readlink", "cat", "file"}) {
    const CommandResult where = RunCommand({"sh", "-c", std::string("command -v ") + tool});
    if (!where.Ok()) {
      if (std::string(tool) == "xdg-open") GTEST_SKIP() << "xdg-open (xdg-utils) is not installed";
      continue;
    }
    std::filesystem::create_symlink(where.out.substr(0, where.out.find('\n')), bin + "/" + tool);
  }
  const std::string data = dir.MakeSubdir("data");
  ScopedEnvironment path("PATH", bin);
  ScopedEnvironment dataDirs("XDG_DATA_DIRS", data);
  ScopedEnvironment dataHome("XDG_DATA_HOME", data);
  ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", "");
  ScopedEnvironment browser("BROWSER", "");
  window->Actions().openUrl = nullptr;
  // The log is there to be opened (the data folder follows XDG_DATA_HOME).
  std::filesystem::create_directories(DataFolderPath());
  std::ofstream(DataFolderPath() + "/qx.log", std::ios::app) << "a line of the log\n";
  struct Case {
    int command;
    const char* caption;
    QString shown;
  } cases[] = {{1015, "Quarnex log", QStringLiteral("/qx.log")},
               {1037, "Help & support", QStringLiteral("http")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    BoxWatcher boxes;
    window->OnCommand(c.command);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 10000)) << "no box";
    EXPECT_EQ(boxes.captions[0].toStdString(), c.caption);
    EXPECT_TRUE(boxes.texts[0].contains(c.shown)) << boxes.texts[0].toStdString();
  }
}

}  // namespace
}  // namespace qx::test
