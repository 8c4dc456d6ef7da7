// CProtectScreen: the page of the main window on which the user sets what
// the protection service keeps for the selected partition: protection on or
// off, the protected folders, and the exclusion masks with the places each
// applies to (files, subfolders, whole paths). It shows the partition's
// name, sizes and usage, whether protection is on, and the service's counts
// for the volume, and offers "Reset Storage" (the service's old records are
// erased).
//
// Every change is written to the service at once (the changes of one user
// action as one write). A write the service refuses or does not answer is
// never shown as done: the screen forgets its copy of the configuration and
// shows what the service holds.
//
// The service is asked on a worker of the screen's own (ScreenRequests),
// never on the GUI thread; until a read or write is answered the screen's
// controls are greyed. With the service stopped the screen says so, shows
// no settings, and its ON starts the service (then turns protection on).
// Settings that cannot be read for a partition other than the one shown are
// not shown at all, and nothing is written to that volume until they are
// read. While it shows, whether the service answers and the counts are
// asked again every few seconds: a service stopped or started meanwhile
// shows as it is, and the deletions the service records appear.
//
// Hosting it (the main window):
//   auto* screen = new CProtectScreen(rect, mainWindow, service, host);
//   // the protect command, once the partition is selected in the host:
//   screen->Refresh();
//   // MainFrameView::RefreshProtectionScreen (the answer to "Reset
//   // Storage" arrives through the frame's bridge): screen->Refresh();
// The host (ProtectScreenHost) gives the selected partition, the fonts and
// retitles the protection menu items; the screen keeps each partition's
// configuration root, and CPart::protectionConf follows every read and write.
//
// GUI thread only; the service's requests run on the screen's worker, which
// its destructor joins after making the requests in flight fail.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

// The engine's value headers name a field `slots`, which Qt defines as a
// keyword: they are read without it.
#pragma push_macro("slots")
#undef slots
#include "protection/service.h"
#include "protection/volume_conf.h"
#include "storage/disks/service_client.h"
#pragma pop_macro("slots")
#include "protection/ui/my_grid_list_ctrl.h"
#include "protection/ui/protect_screen_host.h"
#include "protection/ui/protect_screen_layout.h"
#include "protection/ui/screen_requests.h"

class QTimer;

namespace qx {

class CDoButton;
class CPart;

// The screen's buttons.
enum class ProtectButton {
  kOn,
  kOff,
  kResetStorage,
  kAddFolder,
  kDeleteFolders,
  kResetFolders,
  kAddMask,
  kDeleteMasks,
  kResetMasks,
  kFoldersHeader,
  kMasksHeader,
  kCount
};

// The columns of the masks list; the folders list has the blank column and
// the folder column only.
enum ProtectMaskColumn : int { kMaskBlank = 0, kMaskText = 1, kMaskFiles = 2, kMaskSubfolders = 3, kMaskPaths = 4 };

class CProtectScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kControlId = 1501;

  // The folder picker: the chosen folder, or an empty text when cancelled.
  using FolderPicker = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
  // A message box with one button.
  using MessageBox = std::function<void(const QString& caption, const QString& text, const QString& button)>;

  CProtectScreen(const QRect& rect, QWidget* parent, CService& service, ProtectScreenHost& host);
  ~CProtectScreen() override;

  // Reloads the selected partition's configuration (the kept copy, else the
  // service's) and the service's counts into the screen, once the service
  // answered; without a selected partition it only repaints. When the
  // service cannot be asked, the screen keeps what it shows for the same
  // partition (and logs); for another partition it shows no settings and
  // takes no edits.
  void Refresh();
  // Writes the screen's configuration to the service once the event loop
  // turns (the edits of one action as one write); false when nothing can be
  // written (no partition, its settings unread, the service stopped, a
  // failed write being undone). A write the service refuses or does not
  // answer drops the kept copy and shows the service's state again.
  bool ApplyChanges();
  // A cell edit of one of the lists ended with a text (null: none) or an
  // image (-1: none); false refuses the value.
  bool OnGridCellChanged(MyGridListCtrl& grid, int row, int column, const QString* text, int image);
  // A button was clicked (each button's `activated`).
  void OnButtonClicked(CDoButton* button);
  // Opens a section (closing the other) or closes both, as the section
  // headers do.
  void OpenSection(ProtectSection section);
  ProtectSection OpenedSection() const { return open_; }

  // Forgets the kept configurations (the disk list was read again).
  void ForgetConfigurations();

  // What the screen knows of the service: not asked yet, running, stopped
  // (nothing listens at its socket).
  enum class ServiceShown { kUnknown, kRunning, kStopped };
  ServiceShown ServiceState() const { return serviceShown_; }
  // The selected partition's settings could not be read: none are shown.
  bool SettingsUnreadable() const { return unreadable_; }
  // A request to the service is out or a write is about to be sent.
  bool Busy() const { return requests_->Busy() || writeQueued_; }
  // How often the counts are asked again while the screen shows.
  void SetCountsInterval(int milliseconds);

  void SetFolderPicker(FolderPicker picker) { picker_ = std::move(picker); }
  void SetMessageBox(MessageBox box) { messageBox_ = std::move(box); }

  // What the screen holds and shows.
  const VolumeConfArrays& Configuration() const { return conf_; }
  const VaultInfo& Statistics() const { return stats_; }
  MyGridListCtrl* FoldersGrid() const { return folders_; }
  MyGridListCtrl* MasksGrid() const { return masks_; }
  CDoButton* Button(ProtectButton which) const { return buttons_[static_cast<size_t>(which)]; }
  ProtectScreenLayout Layout() const;
  // The masks list's unchecked image (the checked one follows it).
  int UncheckedImage() const { return unchecked_; }

 signals:
  // A read of the selected partition came back (applied, or dropped for a
  // newer one).
  void readAnswered();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct KeptConf {
    OwnedDict root;
    bool fromDefault = false;  // the default configuration: the service holds none
  };
  // What one read of a volume brought back from the worker.
  struct VolumeRead {
    ServiceReach reach = ServiceReach::kNotRunning;
    bool started = true;     // a start was asked for and failed: false
    std::string failure;     // then why, and what to do
    bool confAsked = false;  // no kept copy: the configuration was asked for
    KeptConf conf;
    bool confAnswered = false;
    bool countsRead = false;
    VaultInfo counts;
  };
  // Posts a read of the selected partition (after starting the service when
  // `start`); the controls are greyed until it is answered.
  void Read(bool start);
  void ApplyRead(uint64_t generation, const std::string& volume, VolumeRead& read);
  // The shown settings emptied (service stopped, settings unreadable).
  void ShowNoSettings();
  void SendWrite();
  // The lists filled again with what an action's write sends.
  void ShowWritten();
  void StartServiceThenSwitchOn();
  void WriteAnswered(bool ok, const std::string& volume, OwnedDict& root, const VolumeConfArrays& written);
  void AskCounts();
  // The shown settings may be changed: read, the service running, nothing out.
  bool Editable() const;
  // Greys or enables the controls by what is out and what is shown.
  void UpdateEnabled();

  void CreateLists();
  void CreateButtons();
  void LayOut();
  void ShowSections();
  void FillLists();
  void ShowSwitch();
  void AddMaskRow(int entry);
  // The entry a row shows (its item data), or -1.
  int EntryOfRow(const MyGridListCtrl& grid, int row, size_t entries) const;
  std::vector<int> SelectedEntries(const MyGridListCtrl& grid, size_t entries) const;
  void AddFolder();
  void ShowFolderRefused(CPart& part);
  void Switch(bool on);
  // A write failed: forget the kept copy and show the service's state.
  void WriteFailed(CPart& part);
  void LogScreenError(const char* text);
  void Paint(QPainter& painter);

  CService& service_;
  ProtectScreenHost& host_;

  VolumeConfArrays conf_;
  // The configuration as the service holds it, as far as the screen knows:
  // what it last read or wrote. A failed write shows this again.
  VolumeConfArrays stored_;
  ProtectSection open_ = ProtectSection::kNone;
  std::array<CDoButton*, static_cast<size_t>(ProtectButton::kCount)> buttons_{};
  VaultInfo stats_;
  QString databaseSizeText_;
  MyGridListCtrl* folders_ = nullptr;
  MyGridListCtrl* masks_ = nullptr;
  GridImageList maskImages_;
  GridImageList stateImages_;
  int unchecked_ = 0;
  QImage offImage_, onImage_, trackImage_;
  QFont bigFont_;

  // The configuration root of each partition, by the service's name of its
  // volume.
  std::map<std::string, KeptConf> kept_;
  FolderPicker picker_;
  MessageBox messageBox_;
  bool refreshQueued_ = false;

  ServiceShown serviceShown_ = ServiceShown::kUnknown;
  bool unreadable_ = false;
  // The volume whose settings the screen holds (conf_, stored_, the lists).
  std::string shownVolume_;
  // Reads answered for an older refresh are dropped.
  uint64_t readGeneration_ = 0;
  // Reads and writes out (they grey the screen; the counts' polls do not).
  int greying_ = 0;
  bool writeQueued_ = false;
  // The write carries the user's ON: a failure says so.
  bool switchingOn_ = false;
  QTimer* countsTimer_ = nullptr;
  // Last: joined first, while everything its answers touch is still there.
  std::unique_ptr<ScreenRequests> requests_;
};

}  // namespace qx
