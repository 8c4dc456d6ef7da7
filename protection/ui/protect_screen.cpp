/*
 * Shows and edits the protection settings of the selected volume. Blocking service calls are
 * posted to ScreenRequests, and the closure each returns applies the result to the widgets. A read
 * fills kept_ and then conf_, which the lists and the ON and OFF buttons show; an edit changes
 * conf_ and goes through ApplyChanges, SendWrite and WriteAnswered, which makes it stored_, the
 * state a failed write falls back to. Whether edits are taken depends on shownVolume_,
 * serviceShown_, unreadable_, greying_ and writeQueued_. The selection may change while a request
 * is out, so answers compare volumes before they touch the screen.
 */
#include "protection/ui/protect_screen.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "common/text/ui_strings.h"
#include "platform/text/text_codec.h"
#include "protection/ui/protect_screen_ids.h"
#include "protection/volume_folder.h"
#include "storage/disks/part.h"
#include "storage/text/format_string.h"
#include "storage/text/html_escape.h"
#include "storage/text/size_text.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/teardown.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/do_button.h"
#include "uikit/msgbox/message_box.h"

namespace qx {
namespace {

using namespace protect_screen_ids;

// The period the counts poll starts with; SetCountsInterval replaces it.
constexpr int kCountsIntervalMs = 3000;

// Flag bits of the check columns of the masks list.
constexpr uint32_t kFlagOfColumn[] = {0, 0, 1, 2, 4};

QString Text(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }

}  // namespace

// The lists and buttons must exist before LayOut and ShowSections, which use them all. No settings
// are read here: that begins with the first Refresh.
CProtectScreen::CProtectScreen(const QRect& rect, QWidget* parent, CService& service, ProtectScreenHost& host)
    : QWidget(parent), service_(service), host_(host) {
  setObjectName(QString::number(kControlId));
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The images first: the layout follows their sizes.
  SkinRegistry& skins = SkinRegistry::Shared();
  offImage_ = skins.Png(kImageOff);
  trackImage_ = skins.Png(kImageTrack);
  onImage_ = skins.Png(kImageOn);
  // Qt holds back the resize event of a widget that is not shown yet, so resizeEvent does not
  // reach LayOut before the lists and buttons exist.
  setGeometry(rect);
  CreateLists();
  CreateButtons();
  bigFont_ = CreateUiFont(QStringLiteral("Segoe WP N"), 16);

  // The answer is empty when the user cancels, which AddFolder takes as no choice.
  picker_ = [](QWidget* owner, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(owner, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  };
  messageBox_ = [](const QString& caption, const QString& text, const QString& button) {
    ShowHtmlMessageBox(caption, text, button);
  };
  LayOut();
  ShowSections();
  requests_ = std::make_unique<ScreenRequests>(*this, host.ThreadStarterForRequests());
  // Only set up here: showEvent starts it and hideEvent stops it, so a hidden screen does not
  // poll.
  countsTimer_ = new QTimer(this);
  countsTimer_->setInterval(kCountsIntervalMs);
  connect(countsTimer_, &QTimer::timeout, this, [this] { AskCounts(); });
}

// AbandonRequests acts on the whole CService, not just on this screen's calls: afterwards Reach
// and isConnected do not connect again until activateService has run.
CProtectScreen::~CProtectScreen() {
  // A request still out fails now, so the join does not wait for a service
  // that does not answer.
  if (requests_->Busy()) service_.AbandonRequests();
  // The posted work and its answers capture `this`, so they have to end before the widgets and
  // fields they use are destroyed.
  requests_->Stop();
  DisconnectChildrenFrom(*this);
}

void CProtectScreen::SetCountsInterval(int milliseconds) { countsTimer_->setInterval(milliseconds); }

void CProtectScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  countsTimer_->start();
}

void CProtectScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  countsTimer_->stop();
}

void CProtectScreen::CreateLists() {
  const QFont listFont = host_.ListFont();

  folders_ = new MyGridListCtrl(this, this);
  folders_->horizontalHeader()->hide();
  folders_->setFont(listFont);
  folders_->SetRowHeightFactor(1.2);
  // Moves the folder text to column 1, the index that LayOut, FillLists and OnGridCellChanged use
  // for it.
  folders_->InsertBlankFirstColumn();
  folders_->SetBkColor(kListBackground);
  auto* folderEdit = new CGridColumnTraitEdit;
  folderEdit->SetStyle(WS_BORDER | ES_AUTOHSCROLL);
  folderEdit->SetLimitText(-1);
  folders_->InsertTraitColumn(1, Text(kTextProtectedFolders), LVCFMT_LEFT, 200, 0, folderEdit);

  masks_ = new MyGridListCtrl(this, this);
  masks_->setFont(listFont);
  masks_->SetRowHeightFactor(1.2);
  masks_->InsertBlankFirstColumn();
  // The state images: unchecked, checked and partly checked, each at (1, 1)
  // of a 16 x 16 cell on the list's background.
  stateImages_ = std::make_shared<GridImages>();
  SkinRegistry& skins = SkinRegistry::Shared();
  for (int id : {kImageUnchecked, kImageChecked, kImagePartial}) {
    QPixmap cell(16, 16);
    cell.fill(ToQColor(kListBackground));
    QPainter painter(&cell);
    const QImage& image = skins.Png(id);
    // A missing picture leaves a plain background cell, so the positions of the later state images
    // do not shift.
    if (!image.isNull()) painter.drawImage(QRect(1, 1, 14, 14), image);
    painter.end();
    stateImages_->push_back(cell);
  }
  masks_->SetStateImageList(stateImages_);
  // The checked image is taken to follow directly: unchecked_ + 1. AddMaskRow picks images by
  // this, and OnGridCellChanged reads every image other than unchecked_ as checked.
  unchecked_ = CGridColumnTraitImage::AppendCheckBoxImages(*masks_, maskImages_);
  masks_->SetImageList(maskImages_);
  masks_->SetBkColor(kListBackground);
  auto* maskEdit = new CGridColumnTraitEdit;
  maskEdit->SetStyle(WS_BORDER | ES_AUTOHSCROLL);
  maskEdit->SetLimitText(-1);
  masks_->InsertTraitColumn(kMaskText, Text(kTextExclusionMasks), LVCFMT_LEFT, 200, 0, maskEdit);
  const uint32_t headings[] = {kTextFiles, kTextSubfolders, kTextPaths};
  for (int column = kMaskFiles; column <= kMaskPaths; ++column) {
    auto* check = new CGridColumnTraitImage;
    check->AddImageIndex(unchecked_, QString(), false);
    check->AddImageIndex(unchecked_ + 1, QString(), false);
    // A click may thus reach several selected rows, each reported to OnGridCellChanged by itself;
    // ApplyChanges joins them into one write.
    check->toggleSelection = true;
    masks_->InsertTraitColumn(column, Text(headings[column - kMaskFiles]), LVCFMT_LEFT, kMaskCheckColumnWidth,
                              column - 1, check);
  }
}

void CProtectScreen::CreateButtons() {
  const QFont nameFont = host_.NameFont();
  const QFont detailFont = host_.DetailFont();
  auto make = [this](ProtectButton which, const QString& text, const QFont& font) {
    auto* button = new CDoButton(QRect(), this, &font);
    button->setText(text);
    // The name carries the number of the enum value, "protect0" for 0, so reordering ProtectButton
    // renames the buttons.
    button->setObjectName(QStringLiteral("protect%1").arg(static_cast<int>(which)));
    connect(button, &CDoButton::activated, this, &CProtectScreen::OnButtonClicked);
    // OnButtonClicked finds out which button was clicked by looking it up in this array.
    buttons_[static_cast<size_t>(which)] = button;
    return button;
  };
  for (auto [which, id] : {std::pair{ProtectButton::kOn, kTextOn}, std::pair{ProtectButton::kOff, kTextOff}}) {
    CDoButton* button = make(which, Text(id).toUpper(), detailFont);
    button->normalTextColor = Rgb(0, 0, 0);
    button->hoverTextColor = Rgb(114, 114, 114);
  }
  CDoButton* reset = make(ProtectButton::kResetStorage, Text(kTextResetStorage), nameFont);
  reset->skinStyle = 1;
  reset->textFormat = 0x8025;
  // Readable on the blue skin.
  reset->normalTextColor = Rgb(255, 255, 255);
  reset->hoverTextColor = Rgb(226, 238, 250);
  reset->pressedTextColor = Rgb(196, 218, 240);
  const std::pair<ProtectButton, uint32_t> sectionButtons[] = {
      {ProtectButton::kAddFolder, kTextAddFolder},  {ProtectButton::kDeleteFolders, kTextDelete},
      {ProtectButton::kResetFolders, kTextResetToDefaults}, {ProtectButton::kAddMask, kTextAddMask},
      {ProtectButton::kDeleteMasks, kTextDelete},   {ProtectButton::kResetMasks, kTextResetToDefaults}};
  for (auto [which, id] : sectionButtons) {
    CDoButton* button = make(which, Text(id), detailFont);
    button->skinStyle = 2;
    button->textFormat = 0x8025;
  }
  for (auto [which, id] : {std::pair{ProtectButton::kFoldersHeader, kTextFoldersHeader},
                           std::pair{ProtectButton::kMasksHeader, kTextMasksHeader}}) {
    CDoButton* header = make(which, Text(id), nameFont);
    header->SetIconImage(kImageSectionClosed);
    header->textFormat = 0x8024;
  }
}

// The result depends on open_ as well as on the size, so a change of section needs a new LayOut,
// as OpenSection does.
ProtectScreenLayout CProtectScreen::Layout() const {
  return LayOutProtectScreen(rect(), offImage_.size(), onImage_.size(), trackImage_.size(), open_);
}

// Places the controls of closed sections too; hiding them is left to ShowSections.
void CProtectScreen::LayOut() {
  const ProtectScreenLayout layout = Layout();
  auto place = [this](ProtectButton which, const QRect& rect) { Button(which)->setGeometry(rect); };
  place(ProtectButton::kOff, layout.off);
  place(ProtectButton::kOn, layout.on);
  place(ProtectButton::kResetStorage, layout.resetStorage);
  folders_->setGeometry(layout.foldersFrame);
  // In a narrow window the computed width may drop below zero; the column then gets 0.
  folders_->OnSetColumnWidth(1, std::max(layout.foldersColumnWidth, 0));
  place(ProtectButton::kAddFolder, layout.addFolder);
  place(ProtectButton::kDeleteFolders, layout.deleteFolder);
  place(ProtectButton::kResetFolders, layout.resetFolders);
  masks_->setGeometry(layout.masksFrame);
  masks_->OnSetColumnWidth(kMaskText, std::max(layout.masksColumnWidth, 0));
  for (int column = kMaskFiles; column <= kMaskPaths; ++column)
    masks_->OnSetColumnWidth(column, kMaskCheckColumnWidth);
  place(ProtectButton::kAddMask, layout.addMask);
  place(ProtectButton::kDeleteMasks, layout.deleteMask);
  place(ProtectButton::kResetMasks, layout.resetMasks);
  place(ProtectButton::kFoldersHeader, layout.foldersHeader);
  place(ProtectButton::kMasksHeader, layout.masksHeader);
  update();
}

// At most one section is visible at a time, and kNone hides both.
void CProtectScreen::ShowSections() {
  const bool masks = open_ == ProtectSection::kMasks;
  const bool folders = open_ == ProtectSection::kFolders;
  masks_->setVisible(masks);
  for (ProtectButton which : {ProtectButton::kAddMask, ProtectButton::kDeleteMasks, ProtectButton::kResetMasks})
    Button(which)->setVisible(masks);
  folders_->setVisible(folders);
  for (ProtectButton which :
       {ProtectButton::kAddFolder, ProtectButton::kDeleteFolders, ProtectButton::kResetFolders})
    Button(which)->setVisible(folders);
}

void CProtectScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
  ShowSections();
}

// logServiceError takes an ErrorState, so the fixed text is wrapped in one.
void CProtectScreen::LogScreenError(const char* text) {
  ErrorState state;
  setText__cause(&state, kErrorUnspecified, text);
  service_.logServiceError(&state);
}

// What is shown stays; the next Read finds no kept root, asks the service again and refills the
// lists from its answer.
void CProtectScreen::ForgetConfigurations() { kept_.clear(); }

void CProtectScreen::Refresh() {
  refreshQueued_ = false;
  CPart* part = host_.SelectedPartition();
  if (part == nullptr) {
    update();
    return;
  }
  ShowSections();
  // Another partition's settings never stay on the screen while this one's
  // are asked for: an edit meanwhile would write them to this volume.
  if (part->volumeInterfacePath != shownVolume_) {
    ShowNoSettings();
    unreadable_ = false;
    // Stays empty until ApplyRead names the new volume, so that Editable and ApplyChanges find no
    // match with the selected partition and refuse edits.
    shownVolume_.clear();
  }
  Read(false);
}

// Posts one read of the selected volume, starting the service first when `start` is set. The work
// gets copies of the paths and fills only `read`; fields and widgets are left to the returned
// closure, because the work does not run on the GUI thread.
void CProtectScreen::Read(bool start) {
  CPart* part = host_.SelectedPartition();
  if (part == nullptr) return;
  const std::string volume = part->volumeInterfacePath, mount = part->mountPath;
  const auto kept = kept_.find(volume);
  // A kept root spares the configuration request; the counts are asked for in either case.
  const bool haveKept = kept != kept_.end() && kept->second.root;
  // Numbers the reads so that an overtaken answer can be told: with reads 4 and 5 posted, the
  // answer of 4 finds readGeneration_ at 5 and ApplyRead drops its settings.
  const uint64_t generation = ++readGeneration_;
  // A counter rather than a flag, since requests can overlap: editing comes back when the last one
  // has ended. Both closures below lower it once, whether the read was made or not.
  ++greying_;
  UpdateEnabled();
  CService* service = &service_;
  requests_->Post([this, service, volume, mount, haveKept, start, generation]() -> ScreenRequests::Answer {
    auto read = std::make_shared<VolumeRead>();
    if (start) {
      read->started = service->activateService();
      if (!read->started) read->failure = service->ActivationFailure();
    }
    read->reach = service->Reach();
    // After any other result nothing more is asked: confAsked stays false, and ApplyRead then
    // depends on a kept root.
    if (read->reach == ServiceReach::kAnswers) {
      if (!haveKept) {
        read->confAsked = true;
        ConfSource source = ConfSource::kNone;
        read->conf.root = service->getConfForVolume(volume, &source, &read->confAnswered);
        read->conf.fromDefault = source == ConfSource::kDefault;
      }
      read->counts = service->retrieveVaultInfo(volume, mount);
      read->countsRead = true;
    }
    return [this, generation, volume, read] {
      --greying_;
      ApplyRead(generation, volume, *read);
      UpdateEnabled();
      // Emitted last, so that the slot of StartServiceThenSwitchOn finds the answer applied and
      // the buttons up to date.
      emit readAnswered();
    };
  }, [this] {
    // Not read: what the screen shows stays.
    --greying_;
    UpdateEnabled();
    emit readAnswered();
  });
}

// Brings one read's answer to the screen. The box about a failed start comes before the checks on
// generation and volume, so the user learns of it even when a newer read was posted or another
// partition was selected meanwhile.
void CProtectScreen::ApplyRead(uint64_t generation, const std::string& volume, VolumeRead& read) {
  if (!read.started) {
    // The ON of a stopped service: say it did not start, why, and what to do.
    QString text = Text(kTextActivationFailed);
    // The cause is plain text going into an HTML message, so it is escaped; only the line breaks
    // before it are markup.
    if (!read.failure.empty())
      text +=
          QStringLiteral("<br><br>") + QString::fromStdU16String(EscapeHtmlSubset(Utf8ToUtf16(read.failure)));
    messageBox_(Text(kTextServiceCaption), text, Text(kTextOk));
  }
  if (generation != readGeneration_) return;  // a newer read follows
  CPart* part = host_.SelectedPartition();
  if (part == nullptr || part->volumeInterfacePath != volume) return;
  // Only kNotRunning counts as stopped. A service that refuses this user or answers with failures
  // goes on below, where a kept root is still shown and a missing one makes the settings
  // unreadable.
  if (read.reach == ServiceReach::kNotRunning) {
    // Nothing protects the volume while the service is stopped; its settings
    // are the service's to tell once it runs.
    const bool changed = serviceShown_ != ServiceShown::kStopped;
    serviceShown_ = ServiceShown::kStopped;
    unreadable_ = false;
    shownVolume_ = volume;
    // Drops the roots of all volumes: their settings may have changed by the time the service runs
    // again, so each is read anew.
    kept_.clear();
    ShowNoSettings();
    part->protectionConf.reset();
    if (changed) host_.UpdateProtectionMenuItems();
    update();
    return;
  }
  // Started behind the screen's back: the menus say so too.
  if (std::exchange(serviceShown_, ServiceShown::kRunning) == ServiceShown::kStopped)
    host_.UpdateProtectionMenuItems();
  auto kept = kept_.find(volume);
  if (kept == kept_.end() || !kept->second.root) {
    // A default the service could not be asked for says nothing of what it
    // holds.
    if (!read.confAsked || !read.conf.root || !read.confAnswered) {
      LogScreenError("something wrong with vault service :(");
      // The same partition keeps what it shows; another shows nothing and
      // takes no edits until its settings are read.
      if (volume != shownVolume_ || unreadable_) {
        shownVolume_ = volume;
        // Blocks the edits and both switches until a read succeeds. The counts poll helps here: it
        // calls Refresh once the service answers while this is set.
        unreadable_ = true;
        ShowNoSettings();
      }
      update();
      return;
    }
    // Moves the root out of `read` into the map, which keeps the document alive while conf_ is
    // parsed from it.
    kept = kept_.insert_or_assign(volume, std::move(read.conf)).first;
  }
  unreadable_ = false;
  // A refresh of the same volume that was served from the kept root skips this, so the rows and
  // their selection stay as they are.
  if (volume != shownVolume_ || read.confAsked) {
    shownVolume_ = volume;
    conf_ = parseVolumeConf(kept->second.root.dict);
    // The default's folders are Windows folders a Linux volume does not
    // have: protection covers the whole volume instead.
    if (kept->second.fromDefault) conf_.folders = {CVarObj::MakeString(u"/")};
    // The state to return to when a write fails or a switch is not accepted.
    stored_ = conf_;
    FillLists();
    ShowSwitch();
  }
  part->protectionConf = VolumeProtectionConf{true, conf_.isActive != 0};
  if (read.countsRead) {
    stats_ = read.counts;
    databaseSizeText_ = QString::fromStdU16String(FormatSizeText(stats_.trackingBytes));
  }
  update();
}

// Blanks the values but not the flags: callers set shownVolume_, unreadable_ and serviceShown_
// themselves. stored_ is emptied too, or a failed write could bring back the settings of the
// former volume.
void CProtectScreen::ShowNoSettings() {
  conf_ = {};
  stored_ = {};
  stats_ = {};
  databaseSizeText_ = QString::fromStdU16String(FormatSizeText(0));
  FillLists();
  ShowSwitch();
}

// Unlike Read, the poll leaves greying_ alone, so the screen stays usable while it is out; its
// answer therefore checks the selection and the shown state again.
void CProtectScreen::AskCounts() {
  // Only between the user's own reads and writes, one at a time: a service
  // that does not answer is not asked again and again.
  CPart* part = host_.SelectedPartition();
  if (part == nullptr || Busy() || serviceShown_ == ServiceShown::kUnknown ||
      part->volumeInterfacePath != shownVolume_)
    return;
  // The service may have been stopped or started behind the screen's back
  // (by the administrator, the system, a crash): whether it answers is asked
  // first, and a change shows the service's real state at once.
  const bool countsWanted = serviceShown_ == ServiceShown::kRunning && !unreadable_;
  const std::string volume = part->volumeInterfacePath, mount = part->mountPath;
  CService* service = &service_;
  requests_->Post([this, service, volume, mount, countsWanted]() -> ScreenRequests::Answer {
    const ServiceReach reach = service->Reach();
    const bool read = countsWanted && reach == ServiceReach::kAnswers;
    const VaultInfo counts = read ? service->retrieveVaultInfo(volume, mount) : VaultInfo{};
    return [this, volume, reach, read, counts] {
      CPart* part = host_.SelectedPartition();
      if (part == nullptr || part->volumeInterfacePath != volume || volume != shownVolume_) return;
      // Both are false when the service refuses this user or answers with failures; the poll then
      // changes nothing.
      const bool stoppedNow = reach == ServiceReach::kNotRunning;
      const bool answersNow = reach == ServiceReach::kAnswers;
      if ((stoppedNow && serviceShown_ != ServiceShown::kStopped) ||
          (answersNow && (serviceShown_ != ServiceShown::kRunning || unreadable_))) {
        Refresh();
        return;
      }
      if (!read) return;
      if (counts.liveFiles == stats_.liveFiles && counts.liveFolders == stats_.liveFolders &&
          counts.deletedFiles == stats_.deletedFiles && counts.trackingBytes == stats_.trackingBytes)
        return;
      // All zero is what a failed request gives: the counts shown stay.
      if (counts.liveFiles == 0 && counts.liveFolders == 0 && counts.deletedFiles == 0 && counts.trackingBytes == 0)
        return;
      stats_ = counts;
      databaseSizeText_ = QString::fromStdU16String(FormatSizeText(stats_.trackingBytes));
      update();
    };
  });
}

// The full test for starting a new edit: no request that greys the screen is out, no write is
// queued, and the settings shown were read from a running service for the partition now selected.
bool CProtectScreen::Editable() const {
  CPart* part = host_.SelectedPartition();
  return part != nullptr && greying_ == 0 && !writeQueued_ && serviceShown_ == ServiceShown::kRunning &&
         !unreadable_ && part->volumeInterfacePath == shownVolume_;
}

// Has to be called after a change to the fields Editable reads; nothing does it automatically.
void CProtectScreen::UpdateEnabled() {
  CPart* part = host_.SelectedPartition();
  const bool waiting = greying_ > 0 || writeQueued_;
  const bool editable = Editable();
  folders_->setEnabled(editable);
  masks_->setEnabled(editable);
  for (ProtectButton which : {ProtectButton::kResetStorage, ProtectButton::kAddFolder, ProtectButton::kDeleteFolders,
                              ProtectButton::kResetFolders, ProtectButton::kAddMask, ProtectButton::kDeleteMasks,
                              ProtectButton::kResetMasks, ProtectButton::kOff})
    Button(which)->setEnabled(editable);
  // ON also starts a stopped service.
  Button(ProtectButton::kOn)->setEnabled(part != nullptr && !waiting && !unreadable_ &&
                                         (editable || serviceShown_ == ServiceShown::kStopped));
  update();
}

// Rebuilds both lists from conf_. The item data of a row is its entry's index, so rows must be
// rebuilt once entries were erased: after erasing entry 1 of 0, 1 and 2, the old entry 2 is entry
// 1, while its row still carries 2.
void CProtectScreen::FillLists() {
  folders_->DeleteAllItems();
  masks_->DeleteAllItems();
  for (size_t entry = 0; entry < conf_.folders.size(); ++entry) {
    const QString text = QString::fromStdU16String(conf_.folders[entry].text);
    const int row = folders_->InsertItem(static_cast<int>(entry), text, -1, static_cast<qintptr>(entry));
    folders_->SetItemText(row, 1, text);
  }
  for (size_t entry = 0; entry < conf_.patterns.size(); ++entry) AddMaskRow(static_cast<int>(entry));
  folders_->KeepRowsGrouped(0);
  masks_->KeepRowsGrouped(0);
}

void CProtectScreen::AddMaskRow(int entry) {
  const auto index = static_cast<size_t>(entry);
  const QString text = QString::fromStdU16String(conf_.patterns[index].text);
  // There may be fewer flags than patterns; a missing one counts as 0 and leaves the boxes
  // unchecked.
  const uint64_t flags = index < conf_.flags.size() ? conf_.flags[index].value : 0;
  // With flags of 5, the columns whose bits are 1 and 4 get the checked image and the one with bit
  // 2 the unchecked one.
  const int row = masks_->InsertItem(masks_->GetItemCount(), text, -1, entry);
  masks_->SetItemText(row, kMaskText, text);
  for (int column = kMaskFiles; column <= kMaskPaths; ++column)
    masks_->SetSubItemImage(row, column, unchecked_ + ((flags & kFlagOfColumn[column]) != 0 ? 1 : 0));
}

// Follows conf_, the state the user asked for, which the service may not have confirmed yet.
void CProtectScreen::ShowSwitch() {
  Button(ProtectButton::kOn)->SetBackgroundImage(conf_.isActive ? kImageOn : 0);
  Button(ProtectButton::kOff)->SetBackgroundImage(conf_.isActive ? 0 : kImageOff);
}

// Accepts a change already made in conf_. True means that a write is queued, not that it
// succeeded; a failure arrives later through WriteFailed. Editable() would be the wrong test here:
// the first row of a toggle sets writeQueued_, and the other rows must still join the same write.
bool CProtectScreen::ApplyChanges() {
  CPart* part = host_.SelectedPartition();
  if (part == nullptr) return false;
  // A write failed and the screen is about to show the service's state:
  // the other rows of a toggle on several rows are not sent.
  if (refreshQueued_) return false;
  // Settings that were not read (or belong to another volume) are never
  // written over what the service holds.
  if (unreadable_ || serviceShown_ != ServiceShown::kRunning || part->volumeInterfacePath != shownVolume_)
    return false;
  // The edits of one action (a toggle on several rows) go as one write, sent
  // once the event loop turns.
  if (!writeQueued_) {
    // SendWrite reads conf_ only when it runs, so toggling three rows calls ApplyChanges three
    // times and sends one write holding all three changes.
    writeQueued_ = true;
    QTimer::singleShot(0, this, [this] { SendWrite(); });
  }
  update();
  return true;
}

void CProtectScreen::ShowWritten() {
  // The lists show what the write sends: a pattern without text (a new mask
  // left empty) is never sent.
  for (size_t entry = conf_.patterns.size(); entry-- > 0;)
    if (conf_.patterns[entry].text.empty()) {
      // Going from the back keeps the indexes still to be visited valid. The flags at the same
      // index go too, or the later patterns would take over their neighbours' flags.
      conf_.patterns.erase(conf_.patterns.begin() + static_cast<std::ptrdiff_t>(entry));
      if (entry < conf_.flags.size()) conf_.flags.erase(conf_.flags.begin() + static_cast<std::ptrdiff_t>(entry));
    }
  FillLists();
}

void CProtectScreen::SendWrite() {
  // Cleared before anything else, so that an edit made from here on queues a write of its own.
  writeQueued_ = false;
  CPart* part = host_.SelectedPartition();
  // The selection may have changed since the write was queued; the edit is then dropped rather
  // than written to another volume.
  if (part == nullptr || part->volumeInterfacePath != shownVolume_ || unreadable_ || refreshQueued_) {
    // Left set, it would make a later failing write show the box meant for a failed ON.
    switchingOn_ = false;
    UpdateEnabled();
    return;
  }
  // A new root each time: the old one's document is freed with it, so a
  // long session of edits does not grow one document.
  ErrorState state;
  // Shared by the work and both closures below, whichever of them comes to run.
  auto root = std::make_shared<OwnedDict>();
  root->document.reset(createDocument__value(&state));
  root->dict = root->document ? rootDict__value(root->document.get()) : nullptr;
  if (!root->dict ||
      !serializeVolumeConf(root->dict, conf_.isActive, conf_.folders, conf_.patterns, conf_.flags, &state)) {
    service_.logServiceError(&state);
    WriteFailed(*part);
    return;
  }
  const std::string volume = shownVolume_;
  // A snapshot of what is sent: stored_ must become this, whatever conf_ holds when the answer
  // arrives.
  const VolumeConfArrays written = conf_;
  CService* service = &service_;
  ++greying_;
  UpdateEnabled();
  requests_->Post([this, service, volume, root, written]() -> ScreenRequests::Answer {
    const bool ok = service->setConfForVolume(volume, root->dict);
    return [this, ok, volume, root, written] {
      --greying_;
      WriteAnswered(ok, volume, *root, written);
      UpdateEnabled();
    };
  }, [this, volume, root, written] {
    // Not written: as a write the service refused.
    --greying_;
    WriteAnswered(false, volume, *root, written);
    UpdateEnabled();
  });
}

// Takes the result of one write. For a volume no longer on the screen only kept_ is brought up to
// date, since the widgets belong to another one.
void CProtectScreen::WriteAnswered(bool ok, const std::string& volume, OwnedDict& root,
                                   const VolumeConfArrays& written) {
  // Read and cleared in one step, so the flag speaks for this write alone.
  const bool switchingOn = std::exchange(switchingOn_, false);
  CPart* part = host_.SelectedPartition();
  const bool shown = part != nullptr && part->volumeInterfacePath == volume && volume == shownVolume_;
  if (!ok) {
    // After a failure, a time-out for example, it is not certain what the service holds, so the
    // next Read has to ask.
    kept_.erase(volume);
    if (!shown) return;
    WriteFailed(*part);
    // WriteFailed queued the refresh, so the box shows over the service's
    // state.
    if (switchingOn)
      QTimer::singleShot(0, this, [this] {
        messageBox_(Text(kTextServiceCaption), Text(kTextActivationFailed), Text(kTextOk));
      });
    return;
  }
  // The root just written serves the next Read without a request. It is not marked as a default:
  // otherwise ApplyRead would replace the user's folders with "/" again.
  kept_.insert_or_assign(volume, KeptConf{std::move(root), false});
  if (!shown) return;
  part->protectionConf = VolumeProtectionConf{true, written.isActive != 0};
  stored_ = written;
  update();
}

// Takes the screen back in two steps once the event loop turns: first to stored_, then to whatever
// a new read brings. If a third folder was refused, the list shows the former two again even when
// the service stays silent. Erasing the kept root is what makes that read ask the service.
void CProtectScreen::WriteFailed(CPart& part) {
  kept_.erase(part.volumeInterfacePath);
  part.protectionConf.reset();
  // Not now: a list may be in the middle of ending an edit on the rows a
  // refresh rebuilds.
  if (refreshQueued_) return;
  // While this is set, ApplyChanges refuses edits and a second failure queues no second refresh.
  refreshQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    // What the service held before the write, then what it holds now; a
    // service that does not answer leaves the former.
    conf_ = stored_;
    FillLists();
    ShowSwitch();
    update();
    Refresh();
    refreshQueued_ = false;
    host_.UpdateProtectionMenuItems();
  });
}

// Goes by the item data, since sorting moves rows. Callers pass the size of the array they will
// index, so an answer other than -1 is valid for it.
int CProtectScreen::EntryOfRow(const MyGridListCtrl& grid, int row, size_t entries) const {
  if (row < 0 || row >= grid.GetItemCount()) return -1;
  const qintptr entry = grid.GetItemData(row);
  return entry >= 0 && static_cast<size_t>(entry) < entries ? static_cast<int>(entry) : -1;
}

// Ascending and without duplicates, because the callers erase from the back: for 1 and 3, entry 3
// goes first and 1 still names the same entry.
std::vector<int> CProtectScreen::SelectedEntries(const MyGridListCtrl& grid, size_t entries) const {
  std::vector<int> chosen;
  for (int row : grid.GetSelectedRows())
    if (const int entry = EntryOfRow(grid, row, entries); entry >= 0) chosen.push_back(entry);
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

// Called by MyGridListCtrl::EndCellEdit: true lets the cell keep the value, false clears it. An
// empty text is refused, so a folder or mask cannot be blanked by editing it.
bool CProtectScreen::OnGridCellChanged(MyGridListCtrl& grid, int row, int column, const QString* text, int image) {
  if (&grid == folders_) {
    if (column != 1) return true;
    const int entry = EntryOfRow(grid, row, conf_.folders.size());
    if (text == nullptr || text->isEmpty() || entry < 0) return false;
    conf_.folders[static_cast<size_t>(entry)] = CVarObj::MakeString(text->toStdU16String());
    return ApplyChanges();
  }
  if (&grid != masks_) return true;
  const int entry = EntryOfRow(grid, row, conf_.patterns.size());
  if (column == kMaskText) {
    if (text == nullptr || text->isEmpty() || entry < 0) return false;
    conf_.patterns[static_cast<size_t>(entry)] = CVarObj::MakeString(text->toStdU16String());
    return ApplyChanges();
  }
  if (column >= kMaskFiles && column <= kMaskPaths) {
    if (image == -1 || entry < 0) return false;
    const auto index = static_cast<size_t>(entry);
    // Gives each pattern a flags entry before one is indexed; the added ones are 0.
    if (conf_.flags.size() < conf_.patterns.size()) conf_.flags.resize(conf_.patterns.size(), CVarObj::MakeU32(0));
    const uint32_t before = static_cast<uint32_t>(conf_.flags[index].value);
    const uint32_t bit = kFlagOfColumn[column];
    // Changes the bit of this column only: checking bit 2 turns 5 into 7, and unchecking bit 1
    // then turns 7 into 6.
    const uint32_t after = image != unchecked_ ? (before | bit) : (before & ~bit);
    // A box set as it already was changes nothing and writes nothing.
    if (after == before) return true;
    conf_.flags[index] = CVarObj::MakeU32(after);
    return ApplyChanges();
  }
  return ApplyChanges();
}

// open_ is set first, because both the layout and the visibility follow from it.
void CProtectScreen::OpenSection(ProtectSection section) {
  open_ = section;
  LayOut();
  Refresh();
  // Needed besides Refresh, which returns before its own ShowSections when no partition is
  // selected.
  ShowSections();
  Button(ProtectButton::kFoldersHeader)
      ->SetIconImage(open_ == ProtectSection::kFolders ? kImageSectionOpen : kImageSectionClosed);
  Button(ProtectButton::kMasksHeader)
      ->SetIconImage(open_ == ProtectSection::kMasks ? kImageSectionOpen : kImageSectionClosed);
}

// Shows the new state at once and lets the write follow. A click while a read or write is pending,
// or over unreadable settings, does nothing.
void CProtectScreen::Switch(bool on) {
  CPart* part = host_.SelectedPartition();
  if (part == nullptr || greying_ > 0 || writeQueued_ || unreadable_) return;
  if (serviceShown_ == ServiceShown::kStopped) {
    // ON starts the service; once it answers, protection is turned on.
    if (on) StartServiceThenSwitchOn();
    // OFF has nothing to do on a stopped service.
    return;
  }
  if ((conf_.isActive != 0) == on) return;
  conf_.isActive = on ? 1 : 0;
  ShowSwitch();
  host_.UpdateProtectionMenuItems();
  // Lets WriteAnswered show the activation box for a failed ON; a failed OFF shows none.
  switchingOn_ = on;
  if (!ApplyChanges()) {
    switchingOn_ = false;
    // No write was accepted, so the buttons go back to the last stored state.
    conf_ = stored_;
    ShowSwitch();
  }
}

// Works in two steps joined by readAnswered: the service is started and the volume's settings are
// read, then ON is written over them as an ordinary edit. ON cannot be written earlier, because
// conf_ is empty while the service is stopped and sending it would lose the volume's folders and
// masks.
void CProtectScreen::StartServiceThenSwitchOn() {
  CPart* part = host_.SelectedPartition();
  if (part == nullptr) return;
  const std::string volume = part->volumeInterfacePath;
  Read(true);
  // Once the read that follows the start is answered (running or not), the
  // window's menus learn the state, and a running service gets the ON.
  const uint64_t generation = readGeneration_;
  // The slot disconnects itself and so needs its own connection, which exists only after connect
  // returns; the shared object lets it see the value assigned then.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(this, &CProtectScreen::readAnswered, this, [this, generation, volume, connection] {
    if (readGeneration_ != generation) return;
    disconnect(*connection);
    host_.UpdateProtectionMenuItems();
    CPart* part = host_.SelectedPartition();
    if (part == nullptr || part->volumeInterfacePath != volume) return;
    // Nothing is written when the start failed, when the settings could not be read, or when the
    // volume is active already.
    if (serviceShown_ == ServiceShown::kRunning && !unreadable_ && volume == shownVolume_ && !conf_.isActive) {
      conf_.isActive = 1;
      ShowSwitch();
      switchingOn_ = true;
      if (!ApplyChanges()) switchingOn_ = false;
    }
  });
}

// Headers and switches come first because they work without editable settings: a section opens
// whatever the service does, and ON starts a stopped one. The other buttons change settings or
// records and need Editable().
void CProtectScreen::OnButtonClicked(CDoButton* button) {
  // Stands for a button that is not in the array; it falls through both switches without effect.
  ProtectButton which = ProtectButton::kCount;
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i] == button) which = static_cast<ProtectButton>(i);
  CPart* part = host_.SelectedPartition();
  switch (which) {
    case ProtectButton::kFoldersHeader:
      OpenSection(open_ == ProtectSection::kFolders ? ProtectSection::kNone : ProtectSection::kFolders);
      return;
    case ProtectButton::kMasksHeader:
      OpenSection(open_ == ProtectSection::kMasks ? ProtectSection::kNone : ProtectSection::kMasks);
      return;
    case ProtectButton::kOn:
      Switch(true);
      return;
    case ProtectButton::kOff:
      Switch(false);
      return;
    default:
      break;
  }
  // Nothing is changed over settings that were not read, or while a read or
  // write is out.
  if (part == nullptr || !Editable()) return;
  switch (which) {
    case ProtectButton::kResetStorage:
      // Answered through the frame's bridge, which refreshes the screen.
      service_.eraseOutdated(part->volumeInterfacePath);
      break;
    case ProtectButton::kAddFolder:
      AddFolder();
      break;
    case ProtectButton::kDeleteFolders: {
      const std::vector<int> chosen = SelectedEntries(*folders_, conf_.folders.size());
      if (chosen.empty()) return;
      for (auto entry = chosen.rbegin(); entry != chosen.rend(); ++entry)
        conf_.folders.erase(conf_.folders.begin() + *entry);
      if (ApplyChanges()) ShowWritten();
      break;
    }
    case ProtectButton::kResetFolders:
      conf_.folders = {CVarObj::MakeString(u"/")};
      if (ApplyChanges()) ShowWritten();
      break;
    case ProtectButton::kResetMasks: {
      ErrorState state;
      OwnedDict defaults = defaultVaultConf(&state);
      if (!defaults) {
        service_.logServiceError(&state);
        return;
      }
      const VolumeConfArrays fresh = parseVolumeConf(defaults.dict);
      // Only the patterns and their flags are reset; the folders and the ON or OFF state stay.
      conf_.patterns = fresh.patterns;
      conf_.flags = fresh.flags;
      if (ApplyChanges()) ShowWritten();
      break;
    }
    case ProtectButton::kDeleteMasks: {
      const std::vector<int> chosen = SelectedEntries(*masks_, conf_.patterns.size());
      if (chosen.empty()) return;
      for (auto entry = chosen.rbegin(); entry != chosen.rend(); ++entry) {
        // Patterns and flags are matched by index, so both lose the same entry; the flags may be
        // the shorter array.
        const auto index = static_cast<size_t>(*entry);
        conf_.patterns.erase(conf_.patterns.begin() + *entry);
        if (index < conf_.flags.size()) conf_.flags.erase(conf_.flags.begin() + *entry);
      }
      if (ApplyChanges()) ShowWritten();
      break;
    }
    case ProtectButton::kAddMask: {
      // Nothing is written until the pattern has a text: an empty pattern
      // is never sent.
      conf_.patterns.push_back(CVarObj::MakeString(u""));
      // Lines up the flags of the earlier patterns before the new one is added: with 4 patterns
      // now and only 2 flags, they are filled up to 3, and the new flag lands at index 3 beside
      // its pattern.
      conf_.flags.resize(conf_.patterns.size() - 1, CVarObj::MakeU32(0));
      conf_.flags.push_back(CVarObj::MakeU32(1));
      AddMaskRow(static_cast<int>(conf_.patterns.size() - 1));
      const int row = masks_->GetItemCount() - 1;
      // Comes before the selection and the edit, since a row in no group is hidden in group view
      // and could not be edited there.
      masks_->KeepRowsGrouped(row);
      for (int selected : masks_->GetSelectedRows()) masks_->SelectRow(selected, false);
      masks_->SelectRow(row, true);
      masks_->SetFocusedRow(row);
      masks_->SetFocusCell(kMaskText);
      // A text typed here reaches OnGridCellChanged, which queues the write. An empty one is
      // refused, and the entry stays in conf_ until ShowWritten drops it or the settings are
      // replaced.
      masks_->BeginCellEdit(row, kMaskText, QPoint(-1, -1));
      break;
    }
    default:
      break;
  }
}

void CProtectScreen::AddFolder() {
  CPart* part = host_.SelectedPartition();
  if (part == nullptr) return;
  const QString chosen =
      picker_(this, Text(kTextChooseFolder), QString::fromStdString(part->mountPath));
  if (chosen.isEmpty()) return;
  const VolumeFolder place = VolumeFolderOf(part->mountPath, chosen.toStdString());
  // Only a folder inside this partition's mount can be protected by its configuration; any other
  // choice gets a box naming the partition.
  if (place.place != VolumeFolderPlace::kInside) {
    ShowFolderRefused(*part);
    return;
  }
  // What is compared and stored is the path VolumeFolderOf gives, not the one the user picked.
  const std::u16string folder = QString::fromStdString(place.folder).toStdU16String();
  for (const CVarObj& existing : conf_.folders)
    if (existing.text == folder) return;
  // Reached only for a new folder: an exact match with an existing entry ends the method without a
  // message.
  conf_.folders.push_back(CVarObj::MakeString(folder));
  if (!ApplyChanges()) return;
  // The folder went to the end of conf_, so the existing rows keep their indexes and one added row
  // is enough.
  const int entry = static_cast<int>(conf_.folders.size() - 1);
  const QString text = QString::fromStdU16String(folder);
  const int row = folders_->InsertItem(folders_->GetItemCount(), text, -1, entry);
  folders_->SetItemText(row, 1, text);
}

void CProtectScreen::ShowFolderRefused(CPart& part) {
  // A partition displayed as Data and mounted at /mnt/data is named "Data (/mnt/data)".
  const std::u16string name =
      part.GetDisplayName() + u" (" + QString::fromStdString(part.mountPath).toStdU16String() + u")";
  messageBox_(Text(kTextFolderRefused), QString::fromStdU16String(FormatString(LoadUiString(kTextOtherPartition), name)),
              Text(kTextOk));
}

}  // namespace qx
