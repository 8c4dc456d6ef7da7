// The fakes at the main window's seams: a tray icon, the preview loop, the
// protection screen and a protection service that takes its time to answer.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/main/main_frame.h"
#include "storage/disks/service_client.h"

namespace qx::test {

class FakeTray final : public TrayIcon {
 public:
  bool Create(const QString& tip, const QIcon&) override {
    this->tip = tip;
    return exists;
  }
  void SetMenu(const std::vector<MenuItem>& items, std::function<void(int)> onCommand) override {
    menu = items;
    this->onCommand = std::move(onCommand);
  }
  void ShowBalloon(const QString& title, const QString& text, int seconds, const QIcon&) override {
    balloons << title + ": " + text;
    lastSeconds = seconds;
  }
  bool Exists() const override { return exists; }
  QString TextOf(int id) const {
    for (const auto& item : menu)
      if (item.id == id) return item.text;
    return {};
  }
  bool exists = true;
  QString tip;
  std::vector<MenuItem> menu;
  std::function<void(int)> onCommand;
  QStringList balloons;
  int lastSeconds = 0;
};

class FakePreview final : public PreviewLoop {
 public:
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  int starts = 0, stops = 0;
};

// A plain widget in the protection screen's place that counts its refreshes.
class FakeProtectionScreen final : public ProtectionScreen {
 public:
  explicit FakeProtectionScreen(int* refreshes) : refreshes_(refreshes) {
    widget_->setObjectName(QStringLiteral("protectScreen"));
  }
  QWidget* Widget() override { return widget_; }
  void Refresh() override { ++*refreshes_; }
  void ButtonClicked(QWidget* button) override { clicked.push_back(button); }
  std::vector<QWidget*> clicked;

 private:
  QWidget* widget_ = new QWidget;  // the window takes it as its child
  int* refreshes_;
};

// A protection service that answers whether it runs only after `delay`.
class SlowService final : public ServiceClient {
 public:
  SlowService(bool connected, std::chrono::milliseconds delay) : connected_(connected), delay_(delay) {}
  int openHandleViaService(const std::string&) override { return -1; }
  bool isConnected() override {
    ++questions;
    const int now = ++flight->now;
    for (int most = flight->most.load(); now > most && !flight->most.compare_exchange_weak(most, now);) {
    }
    std::this_thread::sleep_for(delay_);
    --flight->now;
    return connected_;
  }
  std::optional<VolumeProtectionConf> getConfForVolume(const std::string&) override { return std::nullopt; }
  VaultInfo retrieveVaultInfo(const std::string&, const std::string&) override { return {}; }
  VaultRecordList enumVaultRecords(const std::string&) override { return VaultRecordList::Failed("fake"); }
  std::atomic<int> questions{0};
  // Questions being answered now, and the most at once; shared, so that a
  // test reads them after the window (and this client) went.
  struct Flight {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
  };
  std::shared_ptr<Flight> flight = std::make_shared<Flight>();

 private:
  bool connected_;
  std::chrono::milliseconds delay_;
};

// A protection service that runs and protects every volume, and takes
// `delay` over each answer.
class SlowProtectingService final : public ServiceClient {
 public:
  explicit SlowProtectingService(std::chrono::milliseconds delay) : delay_(delay) {}
  int openHandleViaService(const std::string&) override { return -1; }
  bool isConnected() override {
    std::this_thread::sleep_for(delay_);
    return true;
  }
  std::optional<VolumeProtectionConf> getConfForVolume(const std::string&) override {
    ++confQuestions;
    std::this_thread::sleep_for(delay_);
    return VolumeProtectionConf{true, true};
  }
  VaultInfo retrieveVaultInfo(const std::string&, const std::string&) override { return {}; }
  VaultRecordList enumVaultRecords(const std::string&) override { return VaultRecordList::Failed("fake"); }
  std::atomic<int> confQuestions{0};

 private:
  std::chrono::milliseconds delay_;
};

}  // namespace qx::test
