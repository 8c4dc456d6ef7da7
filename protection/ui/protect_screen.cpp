#include "protection/ui/protect_screen.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>

#include "protection/ui/protect_screen_ids.h"
#include "protection/volume_folder.h"
#include "storage/disks/part.h"
#include "storage/text/format_string.h"
#include "storage/text/size_text.h"
#include "storage/text/ui_strings.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/do_button.h"
#include "uikit/msgbox/message_box.h"

namespace qx {
namespace {

using namespace protect_screen_ids;

// Flag bits of the check columns of the masks list.
constexpr uint32_t kFlagOfColumn[] = {0, 0, 1, 2, 4};

QString Text(uint32_t id) { return QString::fromStdU16String(LoadUiString(id)); }

}  // namespace

CProtectScreen::CProtectScreen(const QRect& rect, QWidget* parent, CService& service, ProtectScreenHost& host)
    : QWidget(parent), service_(service), host_(host) {
  setObjectName(QString::number(kControlId));
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The images first: the layout follows their sizes.
  SkinRegistry& skins = SkinRegistry::Shared();
  offImage_ = skins.Png(kImageOff);
  trackImage_ = skins.Png(kImageTrack);
  onImage_ = skins.Png(kImageOn);
  setGeometry(rect);
  CreateLists();
  CreateButtons();
  bigFont_ = CreateUiFont(QStringLiteral("Segoe WP N"), 16);

  picker_ = [](QWidget* owner, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(owner, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  };
  messageBox_ = [](const QString& caption, const QString& text, const QString& button) {
    ShowHtmlMessageBox(caption, text, button);
  };
  LayOut();
  ShowSections();
}

CProtectScreen::~CProtectScreen() = default;

void CProtectScreen::CreateLists() {
  const QFont listFont = host_.ListFont();

  folders_ = new MyGridListCtrl(this, this);
  folders_->horizontalHeader()->hide();
  folders_->setFont(listFont);
  folders_->SetRowHeightFactor(1.2);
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
    if (!image.isNull()) painter.drawImage(QRect(1, 1, 14, 14), image);
    painter.end();
    stateImages_->push_back(cell);
  }
  masks_->SetStateImageList(stateImages_);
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
    button->setObjectName(QStringLiteral("protect%1").arg(static_cast<int>(which)));
    connect(button, &CDoButton::activated, this, &CProtectScreen::OnButtonClicked);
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

ProtectScreenLayout CProtectScreen::Layout() const {
  return LayOutProtectScreen(rect(), offImage_.size(), onImage_.size(), trackImage_.size(), open_);
}

void CProtectScreen::LayOut() {
  const ProtectScreenLayout layout = Layout();
  auto place = [this](ProtectButton which, const QRect& rect) { Button(which)->setGeometry(rect); };
  place(ProtectButton::kOff, layout.off);
  place(ProtectButton::kOn, layout.on);
  place(ProtectButton::kResetStorage, layout.resetStorage);
  folders_->setGeometry(layout.foldersFrame);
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

void CProtectScreen::LogScreenError(const char* text) {
  ErrorState state;
  setText__cause(&state, kErrorUnspecified, text);
  service_.logServiceError(&state);
}

void CProtectScreen::ForgetConfigurations() { kept_.clear(); }

void CProtectScreen::Refresh() {
  refreshQueued_ = false;
  CPart* part = host_.SelectedPartition();
  if (part == nullptr) {
    update();
    return;
  }
  ShowSections();
  auto kept = kept_.find(part->volumeInterfacePath);
  if (kept == kept_.end() || !kept->second.root) {
    KeptConf conf;
    ConfSource source = ConfSource::kNone;
    bool answered = false;
    conf.root = service_.getConfForVolume(part->volumeInterfacePath, &source, &answered);
    // A default the service could not be asked for says nothing of what it
    // holds: the screen keeps what it shows.
    if (!conf.root || !answered) {
      LogScreenError("something wrong with vault service :(");
      return;
    }
    conf.fromDefault = source == ConfSource::kDefault;
    kept = kept_.insert_or_assign(part->volumeInterfacePath, std::move(conf)).first;
  }
  conf_ = parseVolumeConf(kept->second.root.dict);
  // The default's folders are Windows folders a Linux volume does not
  // have: protection covers the whole volume instead.
  if (kept->second.fromDefault) conf_.folders = {CVarObj::MakeString(u"/")};
  part->protectionConf = VolumeProtectionConf{true, conf_.isActive != 0};
  stored_ = conf_;
  FillLists();
  ShowSwitch();
  stats_ = service_.retrieveVaultInfo(part->volumeInterfacePath, part->mountPath);
  databaseSizeText_ = QString::fromStdU16String(FormatSizeText(stats_.trackingBytes));
  update();
}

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
  const uint64_t flags = index < conf_.flags.size() ? conf_.flags[index].value : 0;
  const int row = masks_->InsertItem(masks_->GetItemCount(), text, -1, entry);
  masks_->SetItemText(row, kMaskText, text);
  for (int column = kMaskFiles; column <= kMaskPaths; ++column)
    masks_->SetSubItemImage(row, column, unchecked_ + ((flags & kFlagOfColumn[column]) != 0 ? 1 : 0));
}

void CProtectScreen::ShowSwitch() {
  Button(ProtectButton::kOn)->SetBackgroundImage(conf_.isActive ? kImageOn : 0);
  Button(ProtectButton::kOff)->SetBackgroundImage(conf_.isActive ? 0 : kImageOff);
}

bool CProtectScreen::ApplyChanges() {
  CPart* part = host_.SelectedPartition();
  if (part == nullptr) return false;
  // A write failed and the screen is about to show the service's state:
  // the other rows of a toggle on several rows are not sent (each would
  // wait for a service that does not answer).
  if (refreshQueued_) return false;
  // A new root each time: the old one's document is freed with it, so a
  // long session of edits does not grow one document.
  ErrorState state;
  OwnedDict root;
  root.document.reset(createDocument__value(&state));
  root.dict = root.document ? rootDict__value(root.document.get()) : nullptr;
  if (!root.dict ||
      !serializeVolumeConf(root.dict, conf_.isActive, conf_.folders, conf_.patterns, conf_.flags, &state)) {
    service_.logServiceError(&state);
    WriteFailed(*part);
    return false;
  }
  if (!service_.setConfForVolume(part->volumeInterfacePath, root.dict)) {
    WriteFailed(*part);
    return false;
  }
  kept_.insert_or_assign(part->volumeInterfacePath, KeptConf{std::move(root), false});
  part->protectionConf = VolumeProtectionConf{true, conf_.isActive != 0};
  stored_ = conf_;
  update();
  return true;
}

void CProtectScreen::WriteFailed(CPart& part) {
  kept_.erase(part.volumeInterfacePath);
  part.protectionConf.reset();
  // Not now: a list may be in the middle of ending an edit on the rows a
  // refresh rebuilds.
  if (refreshQueued_) return;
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

int CProtectScreen::EntryOfRow(const MyGridListCtrl& grid, int row, size_t entries) const {
  if (row < 0 || row >= grid.GetItemCount()) return -1;
  const qintptr entry = grid.GetItemData(row);
  return entry >= 0 && static_cast<size_t>(entry) < entries ? static_cast<int>(entry) : -1;
}

std::vector<int> CProtectScreen::SelectedEntries(const MyGridListCtrl& grid, size_t entries) const {
  std::vector<int> chosen;
  for (int row : grid.GetSelectedRows())
    if (const int entry = EntryOfRow(grid, row, entries); entry >= 0) chosen.push_back(entry);
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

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
    if (conf_.flags.size() < conf_.patterns.size()) conf_.flags.resize(conf_.patterns.size(), CVarObj::MakeU32(0));
    const uint32_t before = static_cast<uint32_t>(conf_.flags[index].value);
    const uint32_t bit = kFlagOfColumn[column];
    const uint32_t after = image != unchecked_ ? (before | bit) : (before & ~bit);
    // A box set as it already was changes nothing and writes nothing.
    if (after == before) return true;
    conf_.flags[index] = CVarObj::MakeU32(after);
    return ApplyChanges();
  }
  return ApplyChanges();
}

void CProtectScreen::OpenSection(ProtectSection section) {
  open_ = section;
  LayOut();
  Refresh();
  ShowSections();
  Button(ProtectButton::kFoldersHeader)
      ->SetIconImage(open_ == ProtectSection::kFolders ? kImageSectionOpen : kImageSectionClosed);
  Button(ProtectButton::kMasksHeader)
      ->SetIconImage(open_ == ProtectSection::kMasks ? kImageSectionOpen : kImageSectionClosed);
}

void CProtectScreen::Switch(bool on) {
  CPart* part = host_.SelectedPartition();
  if (part == nullptr || (conf_.isActive != 0) == on) return;
  conf_.isActive = on ? 1 : 0;
  ShowSwitch();
  host_.UpdateProtectionMenuItems();
  if (!ApplyChanges() && on) {
    // ApplyChanges queued the refresh, so the box shows over the service's
    // state.
    QTimer::singleShot(0, this, [this] {
      messageBox_(Text(kTextServiceCaption), Text(kTextActivationFailed), Text(kTextOk));
    });
  }
}

void CProtectScreen::OnButtonClicked(CDoButton* button) {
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
  if (part == nullptr) return;
  switch (which) {
    case ProtectButton::kResetStorage:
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
      if (ApplyChanges()) Refresh();
      break;
    }
    case ProtectButton::kResetFolders:
      conf_.folders = {CVarObj::MakeString(u"/")};
      if (ApplyChanges()) Refresh();
      break;
    case ProtectButton::kResetMasks: {
      ErrorState state;
      OwnedDict defaults = defaultVaultConf(&state);
      if (!defaults) {
        service_.logServiceError(&state);
        return;
      }
      const VolumeConfArrays fresh = parseVolumeConf(defaults.dict);
      conf_.patterns = fresh.patterns;
      conf_.flags = fresh.flags;
      if (ApplyChanges()) Refresh();
      break;
    }
    case ProtectButton::kDeleteMasks: {
      const std::vector<int> chosen = SelectedEntries(*masks_, conf_.patterns.size());
      if (chosen.empty()) return;
      for (auto entry = chosen.rbegin(); entry != chosen.rend(); ++entry) {
        const auto index = static_cast<size_t>(*entry);
        conf_.patterns.erase(conf_.patterns.begin() + *entry);
        if (index < conf_.flags.size()) conf_.flags.erase(conf_.flags.begin() + *entry);
      }
      if (ApplyChanges()) Refresh();
      break;
    }
    case ProtectButton::kAddMask: {
      // Nothing is written until the pattern has a text: an empty pattern
      // is never sent.
      conf_.patterns.push_back(CVarObj::MakeString(u""));
      conf_.flags.resize(conf_.patterns.size() - 1, CVarObj::MakeU32(0));
      conf_.flags.push_back(CVarObj::MakeU32(1));
      AddMaskRow(static_cast<int>(conf_.patterns.size() - 1));
      const int row = masks_->GetItemCount() - 1;
      masks_->KeepRowsGrouped(row);
      for (int selected : masks_->GetSelectedRows()) masks_->SelectRow(selected, false);
      masks_->SelectRow(row, true);
      masks_->SetFocusedRow(row);
      masks_->SetFocusCell(kMaskText);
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
  if (place.place != VolumeFolderPlace::kInside) {
    ShowFolderRefused(*part);
    return;
  }
  const std::u16string folder = QString::fromStdString(place.folder).toStdU16String();
  for (const CVarObj& existing : conf_.folders)
    if (existing.text == folder) return;
  conf_.folders.push_back(CVarObj::MakeString(folder));
  if (!ApplyChanges()) return;
  const int entry = static_cast<int>(conf_.folders.size() - 1);
  const QString text = QString::fromStdU16String(folder);
  const int row = folders_->InsertItem(folders_->GetItemCount(), text, -1, entry);
  folders_->SetItemText(row, 1, text);
}

void CProtectScreen::ShowFolderRefused(CPart& part) {
  const std::u16string name =
      part.GetDisplayName() + u" (" + QString::fromStdString(part.mountPath).toStdU16String() + u")";
  messageBox_(Text(kTextFolderRefused), QString::fromStdU16String(FormatString(LoadUiString(kTextOtherPartition), name)),
              Text(kTextOk));
}

}  // namespace qx
