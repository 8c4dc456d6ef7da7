// ProtectScreenHost: what the protection screen takes from the main window
// and its drive list: the selected partition, the protection menu items to
// retitle, the fonts, the partition's picture and the usage bar's colours.
// The main window implements it; tests and the gallery use
// PlainProtectScreenHost, which answers the main window's own values.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <cstdint>
#include <functional>

#include "common/thread/start_thread.h"

namespace qx {

class CPart;

class ProtectScreenHost {
 public:
  virtual ~ProtectScreenHost() = default;

  // The partition the screen shows; null: nothing is shown.
  virtual CPart* SelectedPartition() = 0;
  // The main menu's and the tray menu's protection items follow the
  // service's state (CMainFrame::UpdateProtectionMenuItems).
  virtual void UpdateProtectionMenuItems() = 0;
  // What starts the thread of the screen's requests to the service (tests
  // stand in for std::thread, which the empty default is).
  virtual ThreadStarter ThreadStarterForRequests() const { return {}; }

  // The main window's list and status fonts, the drive list's name and
  // detail fonts.
  virtual QFont ListFont() const;
  virtual QFont StatusFont() const;
  virtual QFont NameFont() const;
  virtual QFont DetailFont() const;

  // The partition's own icon (48 x 48), null when it has none.
  virtual QImage PartitionIcon(const CPart& partition) const;
  // The drive list's fill picture of a level 0 to 9 (images 350 to 359).
  virtual QImage FillImage(int level) const;
  // The usage bar: its background, and the colour of a used share in
  // percent (above 66 red, above 34 yellow, else green).
  virtual QColor BarBackground() const;
  virtual QColor BarColour(int usedPercent) const;

  // The fill level of a partition: free x 10 / size, at most 9; 0 for a
  // partition of size 0. Free space is taken as at most the size.
  static int FillLevel(uint64_t freeBytes, uint64_t size);
  // The used share in percent, 0 to 100; 0 for a partition of size 0.
  static int UsedPercent(uint64_t freeBytes, uint64_t size);
};

// The host with the main window's values and a partition set by its owner.
class PlainProtectScreenHost : public ProtectScreenHost {
 public:
  CPart* partition = nullptr;
  int menuUpdates = 0;
  std::function<void()> onMenuUpdate;
  ThreadStarter threadStarter;

  CPart* SelectedPartition() override { return partition; }
  ThreadStarter ThreadStarterForRequests() const override { return threadStarter; }
  void UpdateProtectionMenuItems() override {
    ++menuUpdates;
    if (onMenuUpdate) onMenuUpdate();
  }
};

}  // namespace qx
