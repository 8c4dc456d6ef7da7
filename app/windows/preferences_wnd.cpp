/*
 * Shows the file types of five categories as a tree of tick rows and keeps the unticked ones in
 * the profile as excluded types. BuildTypeTree merges the type tables, the saved exclusions and
 * the list of offered types into one record per row, and that record is the state the other
 * methods read. Clicks, Space and the menu commands all end in SetItemState, which keeps the tick
 * and its icon in step, while a category's tick follows from its offered children. CreateChildren
 * must come before BuildTypeTree, and both before closing, because closing saves what the tree
 * shows.
 */
#include "app/windows/preferences_wnd.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidgetItem>
#include <algorithm>

#include "app/windows/excluded_types.h"
#include "app/windows/type_descriptions.h"
#include "common/text/ui_strings.h"
#include "storage/text/file_type_tables.h"
#include "uikit/base/colorref.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"
#include "uikit/controls/qx_tree_ctrl.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

QString UiText(uint32_t id) {
  const std::u16string text = LoadUiString(id);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Each row owns its record (freed with the row).
constexpr int kItemType = QTreeWidgetItem::UserType + 1;

class RecordItem : public QTreeWidgetItem {
 public:
  RecordItem(CPreferencesWnd::TypeRecord record, bool category)
      : QTreeWidgetItem(kItemType), record(std::move(record)), category(category) {}
  CPreferencesWnd::TypeRecord record;
  bool category;
  int image = CPreferencesWnd::kBlankImage;
};

RecordItem* AsRecordItem(QTreeWidgetItem* item) {
  return item != nullptr && item->type() == kItemType ? static_cast<RecordItem*>(item) : nullptr;
}
const RecordItem* AsRecordItem(const QTreeWidgetItem* item) {
  return item != nullptr && item->type() == kItemType ? static_cast<const RecordItem*>(item) : nullptr;
}

struct Category {
  uint32_t nameId;
  std::span<const std::u16string_view> table;
};

// The tree's categories with their tables.
std::vector<Category> Categories() {
  return {{10954, PictureExtensions}, {11014, VideoExtensions}, {11070, AudioExtensions},
          {11129, DocumentExtensions}, {11193, ArchiveExtensions}};
}

// Why a kind is greyed: the deep scan only finds what it can tell from any
// other bytes by a signature or a structure, and plain text has neither.
QString NotSearchedForReason() {
  return QStringLiteral(
      "Not searched for by the deep scan: this kind has no signature to be recognised by "
      "(plain text has none at all). A quick scan still finds it by its name in the file "
      "system's records.");
}

// A table's types without duplicates in code-unit order ("Thumbs.db" before
// the lower-case extensions).
std::vector<std::u16string> DistinctTypes(std::span<const std::u16string_view> table) {
  // std::unique drops only neighbouring repeats, so the sort has to come first: jpg, Thumbs.db,
  // jpg becomes Thumbs.db, jpg, jpg and then Thumbs.db, jpg.
  std::vector<std::u16string> types(table.begin(), table.end());
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  return types;
}

// Compared without regard to case, so XML and Html count too. Resetting to the defaults leaves
// these two unticked and ticks the other offered types.
bool IsDefaultExclusion(const QString& type) {
  return type.compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0 ||
         type.compare(QLatin1String("html"), Qt::CaseInsensitive) == 0;
}

constexpr Colorref kBackground = kSkinBackground;
// Picture numbers by state image; slot 0 is never looked up, which leaves the first cell of the
// strip plain background.
constexpr int kStatePngs[5] = {0, 437, 436, 438, 440};

}  // namespace

ShadowDescription CPreferencesBack() {
  return {CBackFrame::kSecondaryWindowPieces, false, QSize(CPreferencesWnd::kWidth, CPreferencesWnd::kHeight),
          QSize()};
}

// The type tree: a click on a row's check image and Space toggle the row;
// a click on its text only selects it. A right click anywhere opens the
// window's menu.
class CPreferencesWnd::TypeTree : public QXTreeCtrl {
 public:
  TypeTree(CPreferencesWnd* window, QWidget* parent) : QXTreeCtrl(parent), window_(window) {}

  // Asks the style where it would draw the row's icon, in viewport coordinates like those of the
  // mouse events. The option is filled by hand with the text, icon and icon size because the
  // rectangle depends on them. A row hidden in a collapsed category has no visual rectangle and
  // gives an empty result, so no click can hit it.
  QRect IconRect(const QTreeWidgetItem* item) const {
    if (item == nullptr) return QRect();
    const QModelIndex index = indexFromItem(item, 0);
    const QRect row = visualRect(index);
    if (!index.isValid() || row.isEmpty()) return QRect();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = row;
    option.index = index;
    option.text = item->text(0);
    option.icon = item->icon(0);
    option.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
    option.decorationSize = iconSize();
    return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && ToggleAt(event->position().toPoint())) {
      event->accept();
      return;
    }
    QXTreeCtrl::mousePressEvent(event);
  }

  // A second quick click on a check image toggles again (it is not an
  // expansion).
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // Qt delivers the second press of a quick pair as a double click, so the press handler alone
    // would miss it.
    if (event->button() == Qt::LeftButton && ToggleAt(event->position().toPoint())) {
      event->accept();
      return;
    }
    QXTreeCtrl::mouseDoubleClickEvent(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
      if (QTreeWidgetItem* item = currentItem()) window_->ToggleItem(item);
      event->accept();
      return;
    }
    QXTreeCtrl::keyPressEvent(event);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    event->accept();
    window_->ShowContextMenu(event->globalPos());
  }

 private:
  // True only when the point lies on a check image, which tells the mouse handlers to consume the
  // event. A point on the text or on empty space gives false and changes nothing here.
  bool ToggleAt(const QPoint& point) {
    QTreeWidgetItem* item = itemAt(point);
    if (item == nullptr || !IconRect(item).contains(point)) return false;
    setCurrentItem(item);
    window_->ToggleItem(item);
    return true;
  }

  CPreferencesWnd* window_;
};

CPreferencesWnd::CPreferencesWnd(QSettings& profile, QWidget* owner)
    : SecondaryWindow(CPreferencesBack(), profile, QString(), owner) {
  setWindowTitle(UiText(11090));
  captionFont_ = CreateUiFont(QStringLiteral("Segoe WP N"), 13);
  client_ = new SecondaryClient(this, ToQColor(kBackground), [this](QPainter& painter) {
    PaintCaptionBand(painter, client_->width(), windowTitle(), captionFont_, kWidth);
  });
  client_->setGeometry(ContentRect());
}

CPreferencesWnd::~CPreferencesWnd() = default;

QXTreeCtrl* CPreferencesWnd::Tree() const { return tree_; }

// Draws five 16 x 16 cells side by side, each picture scaled to 14 x 14 with a one-pixel margin:
// image 2 covers x 33 to 46. A picture that cannot be loaded leaves its cell as background, so the
// strip keeps its five cells.
QImage CPreferencesWnd::StateImageStrip() {
  QImage strip(80, 16, QImage::Format_ARGB32_Premultiplied);
  strip.fill(ToQColor(kBackground));
  QPainter painter(&strip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (int index = 1; index < 5; ++index) {
    const QImage png = SkinRegistry::Shared().Png(kStatePngs[index]);
    if (!png.isNull()) painter.drawImage(QRect(16 * index + 1, 1, 14, 14), png);
  }
  return strip;
}

void CPreferencesWnd::CreateChildren() {
  const int right = ContentRect().width();
  close_ = new CSysButton(CSysButton::kCloseParent, client_, QRect(right - 36, 18, 18, 18));
  close_->setObjectName(QStringLiteral("preferencesClose"));
  close_->LoadStateImages(320, 322, 321);
  tree_ = new TypeTree(this, client_);
  tree_->setObjectName(QStringLiteral("1006"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setRootIsDecorated(true);
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setIconSize(QSize(16, 16));
  tree_->setUniformRowHeights(true);
  const QImage strip = StateImageStrip();
  for (int index = 0; index < 5; ++index)
    stateIcons_[index] = QIcon(QPixmap::fromImage(strip.copy(16 * index, 0, 16, 16)));
  LayoutContent();
  PlaceWindow(QRect(WorkArea().left() + WorkArea().width() / 2 - 200, WorkArea().top() + WorkArea().height() / 2 - 195,
                    kWidth, kHeight));
}

void CPreferencesWnd::LoadExcludedTypes() {
  // The qx:: prefix is needed because this method hides the free function of the same name.
  // offered_ only points at the list that OfferedTypes returns and does not own it.
  excluded_ = qx::LoadExcludedTypes(Profile());
  offered_ = &OfferedTypes();
}

void CPreferencesWnd::BuildTypeTree() {
  if (tree_ == nullptr) return;
  LoadTypeDescriptions();
  LoadExcludedTypes();
  // Deletes the old rows with their records, so pointers from RecordOf, CategoryItem or TypeItem
  // do not outlive a rebuild.
  tree_->clear();
  struct Built {
    QString name;
    std::vector<std::u16string> types;
  };
  std::vector<Built> categories;
  for (const Category& category : Categories()) categories.push_back({UiText(category.nameId), DistinctTypes(category.table)});
  // The categories in the tree's order, without regard to case.
  std::stable_sort(categories.begin(), categories.end(), [](const Built& a, const Built& b) {
    return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
  });
  // Rows are made apart from the tree and handed over in one step each, so
  // that the model tells its view once instead of once per row.
  QList<QTreeWidgetItem*> roots;
  for (const Built& category : categories) {
    auto* root = new RecordItem({category.name, QString(), 0, false}, true);
    root->setText(0, category.name);
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(category.types.size()));
    for (const std::u16string& type : category.types) {
      const QString text = QString::fromStdU16String(type);
      // binary_search needs the offered list in ascending code-unit order; the exclusions are
      // searched one by one and may come in any order. Both compare exact case.
      const bool offered = std::binary_search(offered_->begin(), offered_->end(), type);
      const bool excluded = std::find(excluded_.begin(), excluded_.end(), type) != excluded_.end();
      // Ticked only when offered and not excluded: an offered jpg starts at 1, the same type in
      // the exclusions at 0, and a type not offered at 0 whatever the exclusions say.
      auto* child = new RecordItem({text, TypeDescription(text), offered && !excluded ? 1 : 0, offered}, false);
      child->setText(0, QStringLiteral("%1 (%2)").arg(text, child->record.description));
      if (!offered) child->setToolTip(0, NotSearchedForReason());
      SetItemState(child, child->record.checkState);
      children.append(child);
    }
    root->addChildren(children);
    // Counts the children through the root, so it has to follow addChildren.
    RecomputeCategory(root);
    roots.append(root);
  }
  tree_->addTopLevelItems(roots);
  tree_->setFocus();
}

bool CPreferencesWnd::SaveExcludedTypes() { return qx::SaveExcludedTypes(Profile(), UntickedTypes()); }

std::vector<std::u16string> CPreferencesWnd::UntickedTypes() const {
  std::vector<std::u16string> unticked;
  if (tree_ == nullptr) return unticked;
  for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it) {
    const TypeRecord* record = RecordOf(*it);
    // Category rows have no parent and are skipped. Types that are not offered are skipped too:
    // they stand at 0 because they cannot be ticked, not because the user excluded them.
    if ((*it)->parent() != nullptr && record != nullptr && record->offered && record->checkState == 0)
      unticked.push_back(record->type.toStdU16String());
  }
  return unticked;
}

const CPreferencesWnd::TypeRecord* CPreferencesWnd::RecordOf(const QTreeWidgetItem* item) {
  const RecordItem* own = AsRecordItem(item);
  return own != nullptr ? &own->record : nullptr;
}

int CPreferencesWnd::StateImageOf(const QTreeWidgetItem* item) {
  const RecordItem* own = AsRecordItem(item);
  return own != nullptr ? own->image : kBlankImage;
}

QTreeWidgetItem* CPreferencesWnd::CategoryItem(const QString& name) const {
  if (tree_ == nullptr) return nullptr;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    if (RecordOf(tree_->topLevelItem(i))->type == name) return tree_->topLevelItem(i);
  return nullptr;
}

QTreeWidgetItem* CPreferencesWnd::TypeItem(const QString& category, const QString& type) const {
  QTreeWidgetItem* root = CategoryItem(category);
  if (root == nullptr) return nullptr;
  for (int i = 0; i < root->childCount(); ++i)
    if (RecordOf(root->child(i))->type == type) return root->child(i);
  return nullptr;
}

QRect CPreferencesWnd::StateIconRect(const QTreeWidgetItem* item) const {
  return tree_ != nullptr ? tree_->IconRect(item) : QRect();
}

// Once a row is made, its tick, image number and icon are written here together, so that the three
// cannot drift apart. The parent and the children are not touched; callers bring those into line.
void CPreferencesWnd::SetItemState(QTreeWidgetItem* item, int state) {
  RecordItem* own = AsRecordItem(item);
  if (own == nullptr) return;
  // Category records carry offered = false as well, so without the first test every category would
  // become unavailable.
  if (!own->category && !own->record.offered) {
    // The deep scan cannot look for it: it stays unticked and unavailable.
    own->record.checkState = 0;
    own->image = kUnavailableImage;
  } else {
    own->record.checkState = state;
    own->image = state == 1 ? kCheckedImage : state == 2 ? kPartlyImage : kUncheckedImage;
  }
  item->setIcon(0, stateIcons_[own->image]);
}

// Derives the category's state from its offered children alone. With four types of which three are
// offered, two ticks give 2 (partly), three give 1 and none gives 0; the type not offered never
// holds the category at partly.
void CPreferencesWnd::RecomputeCategory(QTreeWidgetItem* category) {
  int offered = 0, ticked = 0;
  for (int i = 0; i < category->childCount(); ++i) {
    const TypeRecord* record = RecordOf(category->child(i));
    if (record == nullptr || !record->offered) continue;
    ++offered;
    if (record->checkState == 1) ++ticked;
  }
  SetItemState(category, ticked == offered ? 1 : ticked == 0 ? 0 : 2);
}

void CPreferencesWnd::ToggleItem(QTreeWidgetItem* item) {
  const TypeRecord* record = RecordOf(item);
  if (record == nullptr) return;
  if (item->parent() == nullptr) {
    // A partly ticked category counts as not ticked: the first toggle ticks all its offered types,
    // the next clears them.
    const int state = record->checkState == 1 ? 0 : 1;
    SetItemState(item, state);
    // All offered children take the category's state, so no recount is needed.
    for (int i = 0; i < item->childCount(); ++i)
      if (RecordOf(item->child(i))->offered) SetItemState(item->child(i), state);
    return;
  }
  if (!record->offered) return;
  SetItemState(item, record->checkState == 1 ? 0 : 1);
  // One child can move its category between the three states: unticking one of five ticked types
  // turns 1 into 2.
  RecomputeCategory(item->parent());
}

void CPreferencesWnd::BuildContextMenu(QMenu& menu) {
  menu.addAction(UiText(10465))->setData(int{kSelectAll});
  menu.addAction(UiText(10531))->setData(int{kClearSelection});
  menu.addSeparator();
  menu.addAction(UiText(11334))->setData(int{kResetToDefaults});
}

void CPreferencesWnd::RunMenuCommand(int command) {
  if (tree_ == nullptr) return;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* category = tree_->topLevelItem(i);
    for (int j = 0; j < category->childCount(); ++j) {
      QTreeWidgetItem* child = category->child(j);
      const TypeRecord* record = RecordOf(child);
      if (!record->offered) continue;  // never changed
      switch (command) {
        case kSelectAll: SetItemState(child, 1); break;
        case kClearSelection: SetItemState(child, 0); break;
        case kResetToDefaults: SetItemState(child, IsDefaultExclusion(record->type) ? 0 : 1); break;
        // An unknown command returns at the first offered type, before any row has changed.
        default: return;
      }
    }
    // After selecting or clearing all, the offered children agree, so the category is set
    // directly; the defaults can leave a mixture, which has to be counted.
    if (command == kResetToDefaults) {
      RecomputeCategory(category);
    } else {
      SetItemState(category, command == kSelectAll ? 1 : 0);
    }
  }
}

void CPreferencesWnd::ShowContextMenu(const QPoint& globalPos) {
  QMenu menu(this);
  BuildContextMenu(menu);
  // exec waits for the choice and gives null when the menu is dismissed, which leaves the ticks
  // alone.
  const QAction* chosen = menu.exec(globalPos);
  if (chosen != nullptr) RunMenuCommand(chosen->data().toInt());
}

CPreferencesWnd* CPreferencesWnd::Open(QWidget* owner, QSettings& profile, QPointer<CPreferencesWnd>& slot) {
  return OpenModalSecondaryWindow(owner, slot, [&] {
    auto* preferences = new CPreferencesWnd(profile, owner);
    preferences->CreateChildren();
    preferences->BuildTypeTree();
    return preferences;
  });
}

void CPreferencesWnd::OnClosing() { SaveExcludedTypes(); }

// The type tree stops 10 pixels above the bottom.
void CPreferencesWnd::LayoutContent() { LayoutBandWindow(client_, close_, tree_, 10); }

}  // namespace qx
