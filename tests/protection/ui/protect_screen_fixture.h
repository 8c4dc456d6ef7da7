// The protection screen shown offscreen (or in an X server) for one
// partition, against the scripted fake of vaultd's socket: a vault that
// keeps one volume's configuration as the service would, answers its
// counts, records every configuration it receives, and may refuse them. A
// plain host, a folder picker that answers what the test chose, and a
// message box that records what it was asked to show.
#pragma once

#pragma push_macro("slots")
#undef slots
#include "protection/service.h"
#include "protection/volume_conf.h"
#include "session/main_frame_state.h"
#include "storage/disks/disk.h"
#include "storage/disks/part.h"
#include "tests/protection/fake_vault_server.h"
#include "tests/protection/protection_test_support.h"
#include "tests/support/support.h"
#pragma pop_macro("slots")

#include <QApplication>
#include <QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protection/ui/protect_screen.h"
#include "uikit/controls/do_button.h"

namespace qx::test {

// One pattern and its flags, as a test writes them.
struct Mask {
  std::string pattern;
  uint32_t flags;
  bool operator==(const Mask&) const = default;
};

// A configuration as plain values.
struct PlainConf {
  bool isActive = false;
  std::vector<std::string> folders;
  std::vector<Mask> masks;
  bool operator==(const PlainConf&) const = default;
};

inline PlainConf Plain(const VolumeConfArrays& arrays) {
  PlainConf plain;
  plain.isActive = arrays.isActive != 0;
  for (const CVarObj& folder : arrays.folders) plain.folders.push_back(QString::fromStdU16String(folder.text).toStdString());
  for (size_t i = 0; i < arrays.patterns.size(); ++i)
    plain.masks.push_back({QString::fromStdU16String(arrays.patterns[i].text).toStdString(),
                           i < arrays.flags.size() ? static_cast<uint32_t>(arrays.flags[i].value) : 0});
  return plain;
}

inline VolumeConfArrays Arrays(const PlainConf& plain) {
  VolumeConfArrays arrays;
  arrays.isActive = plain.isActive ? 1 : 0;
  for (const std::string& folder : plain.folders)
    arrays.folders.push_back(CVarObj::MakeString(QString::fromStdString(folder).toStdU16String()));
  for (const Mask& mask : plain.masks) {
    arrays.patterns.push_back(CVarObj::MakeString(QString::fromStdString(mask.pattern).toStdU16String()));
    arrays.flags.push_back(CVarObj::MakeU32(mask.flags));
  }
  return arrays;
}

inline std::ostream& operator<<(std::ostream& out, const PlainConf& conf) {
  out << "{isActive " << conf.isActive << ", folders [";
  for (const auto& folder : conf.folders) out << folder << " ";
  out << "], masks [";
  for (const auto& mask : conf.masks) out << mask.pattern << ":" << mask.flags << " ";
  return out << "]}";
}

// The fake vault's one volume (any volume the test does not fail answers
// with it).
class FakeVault {
 public:
  explicit FakeVault(const std::string& socket, bool running = true) : socket_(socket) {
    if (running) Start();
  }
  ~FakeVault() { Stop(); }

  // The service starts listening at its socket, or stops (nothing listens:
  // the service is not running).
  void Start() {
    if (!server_)
      server_ = std::make_unique<FakeVaultServer>(
          socket_, [this](std::unique_ptr<MpsMessage>& call, const std::string& function,
                          MpsConnection& connection) { Serve(call, function, connection); });
  }
  void Stop() { server_.reset(); }
  bool Running() const { return server_ != nullptr; }

  // Reads of this volume's settings are answered with a failure.
  void FailVolume(const std::string& volume) {
    std::lock_guard lock(mutex_);
    failVolume_ = volume;
  }
  // The volume of every configuration received, in order.
  std::vector<std::string> PlacedVolumes() {
    std::lock_guard lock(mutex_);
    return placedVolumes_;
  }

  void Store(std::optional<PlainConf> conf) {
    std::lock_guard lock(mutex_);
    stored_ = std::move(conf);
  }
  std::optional<PlainConf> Stored() {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  // Every configuration received, in order.
  std::vector<PlainConf> Placed() {
    std::lock_guard lock(mutex_);
    return placed_;
  }
  size_t PlacedCount() {
    std::lock_guard lock(mutex_);
    return placed_.size();
  }
  void SetCounts(uint32_t live, uint32_t folders, uint32_t dead) {
    std::lock_guard lock(mutex_);
    live_ = live, folders_ = folders, dead_ = dead;
  }
  std::atomic<bool> refusePlace{false};
  std::atomic<bool> failEverything{false};
  // Calls left unanswered (the client's request time-out ends them).
  std::atomic<bool> holdPlace{false};
  std::atomic<bool> holdEverything{false};
  std::atomic<int> erases{0};

 private:
  void Serve(std::unique_ptr<MpsMessage>& call, const std::string& function, MpsConnection& connection) {
    std::lock_guard lock(mutex_);
    std::string_view volumeView;
    const std::string volume =
        retrieveString__value(call->dict, "sDevicePath", &volumeView) ? std::string(volumeView) : std::string();
    if (function == "placeVaultConf") placedVolumes_.push_back(volume);
    if (holdEverything || (holdPlace && function == "placeVaultConf")) {
      if (function == "placeVaultConf") placed_.push_back(Plain(parseVolumeConf(call->dict)));
      return;  // not taken: never answered
    }
    if (failEverything) {
      AnswerFailure(call, connection, "the service is not there");
    } else if (function == "retrieveGlobalConf") {
      AnswerOk(call, connection, [](Value* dict) { placeBool__value(dict, "isActive", true, nullptr); });
    } else if (function == "placeGlobalConf") {
      AnswerOk(call, connection);
    } else if (function == "retrieveVaultConf" && !failVolume_.empty() && volume == failVolume_) {
      AnswerFailure(call, connection, "the volume's settings cannot be read");
    } else if (function == "retrieveVaultConf") {
      const std::optional<PlainConf> stored = stored_;
      AnswerOk(call, connection, [&](Value* dict) {
        if (!stored) return;
        const VolumeConfArrays arrays = Arrays(*stored);
        serializeVolumeConf(dict, arrays.isActive, arrays.folders, arrays.patterns, arrays.flags, nullptr);
      });
    } else if (function == "placeVaultConf") {
      const PlainConf conf = Plain(parseVolumeConf(call->dict));
      placed_.push_back(conf);
      if (refusePlace) {
        AnswerFailure(call, connection, "the volume's settings cannot be written");
      } else {
        stored_ = conf;
        AnswerOk(call, connection);
      }
    } else if (function == "retrieveInfo") {
      const uint32_t live = live_, folders = folders_, dead = dead_;
      AnswerOk(call, connection, [&](Value* dict) {
        Value* mdata = placeDict__value(dict, "oMdata", nullptr);
        placeInt__value(mdata, "nLiveFilesCount", static_cast<int32_t>(live), nullptr);
        placeInt__value(mdata, "nLiveFolderCount", static_cast<int32_t>(folders), nullptr);
        placeInt__value(mdata, "nDeadFilesCount", static_cast<int32_t>(dead), nullptr);
      });
    } else if (function == "eraseOutdated") {
      dead_ = 0;
      ++erases;
      AnswerOk(call, connection);
    } else {
      AnswerFailure(call, connection, "not served here");
    }
  }

  std::mutex mutex_;
  std::optional<PlainConf> stored_;
  std::vector<PlainConf> placed_;
  uint32_t live_ = 0, folders_ = 0, dead_ = 0;
  std::string failVolume_;
  std::vector<std::string> placedVolumes_;
  std::string socket_;
  std::unique_ptr<FakeVaultServer> server_;  // last: its threads stop before the state goes
};

struct ShownBox {
  QString caption, text, button;
};

// The screen for one partition mounted at a temporary folder ("vol").
class ScreenFixture {
 public:
  // `adjust` changes the client's options (the service control, say);
  // `running`: whether the fake service listens from the start.
  explicit ScreenFixture(std::optional<PlainConf> stored, QSize size = QSize(900, 560),
                         std::chrono::milliseconds requestTimeout = std::chrono::seconds(10),
                         const std::function<void(CServiceOptions&)>& adjust = nullptr, bool running = true)
      : vault(socket, running) {
    vault.Store(std::move(stored));
    CServiceOptions options;
    options.socketPath = socket;
    options.requestTimeout = requestTimeout;
    options.log = log;
    if (adjust) adjust(options);
    service = std::make_unique<CService>(options);
    mount = dir.MakeSubdir("vol");
    part.disk = &disk;
    part.label = u"Data";
    part.displayName = u"Data";
    part.mountPath = mount;
    part.volumeInterfacePath = "/dev/disk/by-uuid/test-volume";
    part.size = 1000;
    part.freeBytes = 800;
    host.partition = &part;
    screen = std::make_unique<CProtectScreen>(QRect(QPoint(0, 0), size), nullptr, *service, host);
    screen->SetFolderPicker([this](QWidget*, const QString& title, const QString& start) {
      pickerTitles.push_back(title);
      pickerStarts.push_back(start);
      return picked;
    });
    screen->SetMessageBox([this](const QString& caption, const QString& text, const QString& button) {
      boxes.push_back({caption, text, button});
    });
    current = screen.get();
    screen->show();
    QApplication::setActiveWindow(screen.get());
    (void)QTest::qWaitForWindowExposed(screen.get());
    screen->Refresh();
    Settle();
  }
  ~ScreenFixture() {
    current = nullptr;
    screen.reset();
    service.reset();
    std::fclose(log);
  }

  // Handles events until the screen has its answers from the service (it
  // asks on a worker of its own), then a few more turns.
  static void Settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < end;) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      if (current && current->Busy()) {
        quiet = 0;
        QTest::qSleep(2);
      } else {
        ++quiet;
      }
    }
  }
  // The screen of the fixture alive now (Settle waits for it).
  static inline CProtectScreen* current = nullptr;
  void Click(ProtectButton which) {
    CDoButton* button = screen->Button(which);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(button->width() / 2, button->height() / 2));
    Settle();
  }
  QImage Grab() const { return screen->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  PlainConf Shown() const { return Plain(screen->Configuration()); }
  std::string Log() { return StreamText(log); }

  TempDir dir{"protect-screen"};
  std::string socket = dir.File("vaultd.sock");
  FakeVault vault{socket};
  std::FILE* log = std::tmpfile();
  std::unique_ptr<CService> service;
  std::string mount;
  CDisk disk;
  CPart part;
  PlainProtectScreenHost host;
  std::unique_ptr<CProtectScreen> screen;
  QString picked;
  std::vector<QString> pickerTitles, pickerStarts;
  std::vector<ShownBox> boxes;
};

}  // namespace qx::test
