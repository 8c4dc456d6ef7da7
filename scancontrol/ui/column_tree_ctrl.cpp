/*
 * Paints the tree of found folders and files row by row and turns mouse and key input into
 * signals. CreateChildControls has to run first: until then the public calls that need the tree or
 * the model return early. Rows come in through AddFoundItem and go to the model, and the inner
 * view reads nodes and texts back from it while painting. Painting and mouse handling measure from
 * the same scrolled left edge of column 0, so a change of layout must reach both. Header resizes
 * end in ReadColumnWidths, whose total width serves the selection bar, the scroll limit and the
 * hit test.
 */
#include "scancontrol/ui/column_tree_ctrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "common/text/ui_strings.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "uikit/base/colorref.h"
#include "uikit/base/draw_text.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/teardown.h"
#include "uikit/base/ui_font.h"
#include "uikit/base/ui_helpers.h"
#include "uikit/controls/skin_header.h"
#include "uikit/controls/skin_scroll_area.h"
#include "uikit/draw/focus_rect.h"

namespace qx {
namespace {

// Also drawRow's sign for "no selection bar": it fills the bar when the chosen background differs
// from this colour, so a selection colour equal to it would not be drawn.
constexpr Colorref kRowBackground = Rgb(253, 252, 250);
constexpr Colorref kFocusSelection = Rgb(51, 153, 255);
constexpr Colorref kIdleSelection = Rgb(228, 232, 236);
constexpr Colorref kLineColour = Rgb(128, 128, 128);
constexpr int kCheckedImage = 436, kUncheckedImage = 437, kPartlyImage = 438;
constexpr int kPreviewImage = 429, kPreviewPressedImage = 430, kHexImage = 416, kHexPressedImage = 417;
constexpr int kExpandButtons = 376;  // 18 x 9: a plus, then a minus

// The cast is unchecked, so the index must come straight from a ColumnTreeModel and not from a
// proxy. An invalid index has no model and gives null.
ColumnTreeModel::Node* NodeAt(const QModelIndex& index) {
  const auto* model = static_cast<const ColumnTreeModel*>(index.model());
  return model != nullptr ? model->NodeOf(index) : nullptr;
}

// The check image of a row: the file's mark or the folder's state.
int CheckImageOf(const ColumnTreeModel::Node& node) {
  if (node.isFolder) {
    // The state has three values: 255 stands for partly checked, 1 for checked, and anything else
    // is drawn as unchecked.
    const uint8_t state = node.Folder()->checkState;
    return state == 255 ? kPartlyImage : state == 1 ? kCheckedImage : kUncheckedImage;
  }
  return node.File()->checked ? kCheckedImage : kUncheckedImage;
}

// The signal is sent from the event loop, after the current mouse or key handler has returned, so
// a slot may open a menu or a window without running inside that handler. Calls queued for one
// context keep their order, and Qt drops those still waiting when the context is destroyed.
template <class Emit>
void EmitQueued(QObject* context, Emit emitSignal) {
  QMetaObject::invokeMethod(context, emitSignal, Qt::QueuedConnection);
}

}  // namespace

CCustomTreeChildCtrl::CCustomTreeChildCtrl(CColumnTreeCtrl* owner) : QTreeView(owner), owner_(owner) {
  // The view measures one row and takes its height for the rest, so rows must not differ in
  // height.
  setUniformRowHeights(true);
  // TextLeft counts in the same kLevelIndent; the view's own indentation has to agree with it.
  setIndentation(kLevelIndent);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setAllColumnsShowFocus(true);
}

// The x of a row's text in viewport coordinates, which moves with horizontal scrolling. With the
// first column at 0, a top-level row has depth 0 and its text starts at 19 + 16 + 20 = 55; a row
// two levels down starts at 57 + 36 = 93.
int CCustomTreeChildCtrl::TextLeft(const QModelIndex& index) const {
  int depth = 0;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) ++depth;
  // Branch area, then the check image (16) and the icon (16 + 4).
  return header()->sectionViewportPosition(0) + (depth + 1) * kLevelIndent + 16 + 20;
}

// Sits directly left of the icon: for text at 55 the check image covers x 19 to 34 and the icon 35
// to 50. In a 28 pixel row it starts 6 pixels below the top.
QRect CCustomTreeChildCtrl::CheckRect(const QModelIndex& index) const {
  const QRect row = visualRect(index.siblingAtColumn(0));
  return QRect(TextLeft(index) - 20 - 16, row.top() + (row.height() - 16) / 2, 16, 16);
}

// Must match where drawBranches puts the button. For a top-level row both give x = 5 (55 - 50
// here, 9 - 4 there), and both start 4 pixels above the row's middle.
QRect CCustomTreeChildCtrl::ExpandButtonRect(const QModelIndex& index) const {
  const QRect row = visualRect(index.siblingAtColumn(0));
  return QRect(TextLeft(index) - 50, row.top() + row.height() / 2 - 4, 9, 9);
}

// The gaps between the parts do not count: with text at 55, x 51 to 54 behind the icon and x 14 to
// 18 between expand button and check image are beside the row.
bool CCustomTreeChildCtrl::OnRow(const QModelIndex& index, const QPoint& point) const {
  const QRect row = visualRect(index.siblingAtColumn(0));
  if (point.y() < row.top() || point.y() > row.bottom()) return false;
  const int textLeft = TextLeft(index);
  if (point.x() >= textLeft) return true;                                   // the label and right of it
  if (point.x() >= textLeft - 20 && point.x() < textLeft - 4) return true;  // the icon
  if (CheckRect(index).contains(point)) return true;
  return ColumnTreeModel::IsFolder(index) && ExpandButtonRect(index).contains(point);
}

bool CCustomTreeChildCtrl::ReachesBelow(const QModelIndex& index) const {
  // QRect's bottom is the last pixel inside the row. In a viewport 280 high, a row ending at 279
  // is wholly visible and one ending at 280 is cut off.
  return visualRect(index.siblingAtColumn(0)).bottom() >= viewport()->height();
}

// Both buttons are placed from the right edge of the first column. At a width of 280 the preview
// image starts at 256 and the hex-view image at 236.
QRect CCustomTreeChildCtrl::ButtonRect(const QModelIndex& index, PressedButton button) const {
  const QRect row = visualRect(index.siblingAtColumn(0));
  const int offset = button == kPreviewButton ? 24 : 44;
  const int x = header()->sectionViewportPosition(0) + owner_->FirstColumnWidth() - offset;
  return QRect(x, row.top() + (row.height() - 16) / 2, 16, 16);
}

CCustomTreeChildCtrl::PressedButton CCustomTreeChildCtrl::ButtonAt(const QModelIndex& index,
                                                                   const QPoint& point) const {
  const ColumnTreeModel::Node* node = NodeAt(index);
  if (node == nullptr || node->isFolder) return kNoButton;
  const QRect row = visualRect(index.siblingAtColumn(0));
  // The full row height counts, not just the 16 pixels of the image, and the x ranges include both
  // ends, so each button is 17 pixels wide to the mouse.
  if (point.y() < row.top() || point.y() > row.bottom()) return kNoButton;
  const int left = header()->sectionViewportPosition(0) + owner_->FirstColumnWidth();
  if (point.x() >= left - 24 && point.x() <= left - 8) return kPreviewButton;
  if (point.x() >= left - 44 && point.x() <= left - 28) return kHexViewButton;
  return kNoButton;
}

// Paints the whole row without calling the base class, so selection, focus and disabled colours
// are worked out here. The order matters: plain background, selection bar, tree part, row buttons,
// then the texts on top.
void CCustomTreeChildCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const ColumnTreeModel::Node* node = NodeAt(index);
  if (node == nullptr) return;
  const bool selected =
      selectionModel() != nullptr && selectionModel()->isRowSelected(index.row(), index.parent());
  Colorref text = 0, background = kRowBackground;
  if (!isEnabled()) {
    text = GetSysColor(COLOR_GRAYTEXT);
    if (selected) background = GetSysColor(COLOR_BTNSHADOW);
  } else if (hasFocus()) {
    if (selected) text = Rgb(255, 255, 255), background = kFocusSelection;
  } else if (selected) {
    background = kIdleSelection;
  }
  const QRect row = option.rect;
  painter->fillRect(row, ToQColor(kRowBackground));
  const int firstLeft = header()->sectionViewportPosition(0);
  const int firstWidth = owner_->FirstColumnWidth();
  const int textLeft = TextLeft(index);
  // Where the name must stop. In a first column 280 wide a file's name ends at 228, 8 pixels
  // before the hex-view button at 236, while a folder, which has no buttons, may run to 276.
  const int limit = firstLeft + firstWidth - (node->isFolder ? 4 : 52);
  if (background != kRowBackground && limit >= textLeft) {
    // The bar runs from the name across the other columns and ends one pixel short of their total:
    // with a total of 600 and text at 55 it is 544 wide and its last pixel is 598.
    const QRect filled(textLeft, row.top(), owner_->totalColumnWidth_ - (textLeft - firstLeft) - 1,
                       row.height());
    painter->fillRect(filled, ToQColor(background));
    if (isEnabled() && hasFocus() && selected) DrawFocusRect(*painter, filled, background);
  }

  // The tree part, clipped to the first column.
  painter->save();
  // A deep row in a narrow first column would otherwise paint its lines, check image and icon over
  // the next columns.
  painter->setClipRect(QRect(firstLeft, row.top(), firstWidth, row.height()));
  drawBranches(painter, QRect(firstLeft, row.top(), textLeft - 36 - firstLeft, row.height()), index);
  const QImage& check = SkinRegistry::Shared().Png(CheckImageOf(*node));
  const QRect checkRect = CheckRect(index);
  painter->drawImage(checkRect.topLeft() + QPoint(1, 1), check);
  const QIcon icon = owner_->model_->Icon(*node);
  if (!icon.isNull()) icon.paint(painter, QRect(textLeft - 20, row.top() + (row.height() - 16) / 2, 16, 16));
  painter->restore();

  if (!node->isFolder) {
    for (PressedButton button : {kPreviewButton, kHexViewButton}) {
      // pressedRow_ holds a column 0 index, so the painted index is moved to column 0 before the
      // comparison. This limits the pressed image to the one row under the mouse press.
      const bool down = pressed_ == button && pressedRow_ == QPersistentModelIndex(index.siblingAtColumn(0));
      const int id = button == kPreviewButton ? (down ? kPreviewPressedImage : kPreviewImage)
                                              : (down ? kHexPressedImage : kHexImage);
      painter->drawImage(ButtonRect(index, button).topLeft(), SkinRegistry::Shared().Png(id));
    }
  }
  painter->setPen(ToQColor(text));
  painter->setFont(font());
  const uint32_t format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
  const QString name = owner_->model_->ColumnText(*node, ColumnTreeModel::kName);
  if (limit > textLeft + 2)
    DrawFormattedText(*painter, name,
                      QRect(textLeft + 2, row.top() + 1, limit - textLeft - 4, row.height() - 2), format);
  // Cells are laid side by side in logical column order. A hidden column has size 0, so it takes
  // no room and its cell width is negative, which skips its text.
  int x = firstLeft + firstWidth;
  for (int column = 1; column < header()->count(); ++column) {
    const int width = header()->sectionSize(column);
    const QString piece = owner_->model_->ColumnText(*node, column);
    // The text starts 10 pixels into the column and ends 3 before its right edge: a column of 100
    // leaves 87 for it.
    const QRect cell(x + CColumnTreeCtrl::kTextMargin + 1, row.top() + 1,
                     width - CColumnTreeCtrl::kTextMargin - 4, row.height() - 2);
    if (!piece.isEmpty() && cell.width() > 0) DrawFormattedText(*painter, piece, cell, format);
    x += width;
  }
}

void CCustomTreeChildCtrl::drawBranches(QPainter* painter, const QRect& rect,
                                        const QModelIndex& index) const {
  const ColumnTreeModel::Node* node = NodeAt(index);
  if (node == nullptr) return;
  const int centre = rect.top() + rect.height() / 2;
  // The vertical line runs through the middle of the row's own indent step: x = 9 for a top-level
  // row, 28 and 47 for the next two levels.
  const int x0 = rect.right() - kLevelIndent / 2;
  auto dottedV = [&](int x, int from, int to) {
    // Dots fall on even y values, an odd start being rounded up (27 becomes 28), so the dots of
    // neighbouring rows continue one pattern.
    for (int y = from + (from & 1); y <= to; y += 2)
      painter->fillRect(QRect(x, y, 1, 1), ToQColor(kLineColour));
  };
  const ColumnTreeModel& model = *owner_->model_;
  const bool hasNext = index.row() + 1 < model.Announced(model.ParentOf(node));
  for (int x = x0; x <= x0 + 8; x += 2) painter->fillRect(QRect(x, centre, 1, 1), ToQColor(kLineColour));
  dottedV(x0, rect.top(), centre);
  if (hasNext) dottedV(x0, centre, rect.bottom());
  // Walks up the ancestors, one indent step left for each, and draws a full-height line where an
  // ancestor has a later sibling. The walk stops at the root, the node without a parent, which has
  // no line of its own.
  int level = x0 - kLevelIndent;
  for (const ColumnTreeModel::Node* up = model.ParentOf(node); model.ParentOf(up) != nullptr;
       up = model.ParentOf(up)) {
    if (model.RowOf(up) + 1 < model.Announced(model.ParentOf(up))) dottedV(level, rect.top(), rect.bottom());
    level -= kLevelIndent;
  }
  if (node->isFolder) {
    // Magenta is the strip's mask colour.
    QImage button = SkinRegistry::Shared()
                        .Source(kExpandButtons)
                        .copy(isExpanded(index) ? 9 : 0, 0, 9, 9)
                        .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < button.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(button.scanLine(y));
      for (int x = 0; x < button.width(); ++x)
        if ((line[x] & 0xFFFFFF) == 0xFF00FF) line[x] = 0;
    }
    painter->drawImage(QPoint(x0 - 4, centre - 4), button);
  }
}

void CCustomTreeChildCtrl::paintEvent(QPaintEvent* event) {
  // With no rows a message replaces the tree. Without a scanState callback the three flags stay
  // false, which selects 10308.
  if (model() != nullptr && model()->rowCount() == 0) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), ToQColor(kRowBackground));
    const CColumnTreeCtrl::ScanState state =
        owner_->scanState ? owner_->scanState() : CColumnTreeCtrl::ScanState();
    const int id = CColumnTreeCtrl::EmptyTreeMessageId(state.present, state.running, state.filesFound);
    painter.setFont(CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 10));
    painter.setPen(ToQColor(kSkinGrayText));
    DrawCenteredText(painter, QString::fromStdU16String(LoadUiString(static_cast<uint32_t>(id))),
                     viewport()->rect());
    return;
  }
  {
    // The block ends this painter before the base class opens its own; Qt allows one active
    // painter on a widget at a time.
    QPainter painter(viewport());
    painter.fillRect(event->rect(), ToQColor(kRowBackground));
  }
  QTreeView::paintEvent(event);
}

void CCustomTreeChildCtrl::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point).siblingAtColumn(0);
  // Forget any earlier press first, so that a release belongs to the latest press alone.
  pressed_ = kNoButton;
  pressedRow_ = QPersistentModelIndex();
  // A press below the last row, or a left press beside a row's parts, takes the focus and leaves
  // the selection as it was. A right press is not tested with OnRow, so it may land anywhere along
  // the row.
  if (!index.isValid() || (event->button() == Qt::LeftButton && !OnRow(index, point))) {
    setFocus(Qt::MouseFocusReason);
    return;
  }
  if (event->button() == Qt::LeftButton) {
    const PressedButton button = ButtonAt(index, point);
    if (button != kNoButton) {
      // A press on a row button is kept from the base class and sends nothing yet;
      // mouseReleaseEvent sends the signal. The persistent index follows the row if the model
      // moves it in between.
      pressed_ = button;
      pressedRow_ = index;
      setCurrentIndex(index);
      scrollTo(index);
      viewport()->update();
      return;
    }
    // A row cut off by the bottom edge is only brought into view.
    if (ReachesBelow(index)) {
      setCurrentIndex(index);
      scrollTo(index);
      viewport()->update();
      return;
    }
    if (CheckRect(index).contains(point)) {
      setCurrentIndex(index);
      // The object is read now, while the index is valid; the queued call carries the pointer and
      // not the index.
      CAbstract* object = NodeAt(index)->object;
      EmitQueued(owner_, [owner = owner_, object] { emit owner->toggleCheck(object); });
      return;
    }
  }
  if (event->button() == Qt::RightButton) {
    // The row becomes current at once, so selectionChangedTo is emitted before the queued
    // rightClicked.
    setCurrentIndex(index);
    ColumnTreeNode* item = NodeAt(index);
    EmitQueued(owner_, [owner = owner_, item] { emit owner->rightClicked(item); });
  }
  QTreeView::mousePressEvent(event);
}

void CCustomTreeChildCtrl::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point).siblingAtColumn(0);
  // The button fires when the release is on the same button of the same row; dragging off it first
  // cancels the click.
  if (pressed_ != kNoButton && index.isValid() && QPersistentModelIndex(index) == pressedRow_ &&
      ButtonAt(index, point) == pressed_) {
    ColumnTreeNode* item = NodeAt(index);
    if (pressed_ == kPreviewButton) {
      EmitQueued(owner_, [owner = owner_, item] { emit owner->previewRequested(item); });
    } else {
      EmitQueued(owner_, [owner = owner_, item] { emit owner->hexViewRequested(item); });
    }
  }
  const bool hadButton = pressed_ != kNoButton;
  pressed_ = kNoButton;
  pressedRow_ = QPersistentModelIndex();
  viewport()->update();
  // The base class never saw the press of a row button, so its release is withheld too.
  if (hadButton) return;
  // The tree view would expand a folder on a release anywhere left of its
  // row; beside a row only the item view's own state is reset.
  if (index.isValid() && OnRow(index, point)) {
    QTreeView::mouseReleaseEvent(event);
  } else {
    QAbstractItemView::mouseReleaseEvent(event);
  }
}

// Qt sends this event in place of the second press, so a fast double click on a check image or row
// button does not send its signal a second time.
void CCustomTreeChildCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point).siblingAtColumn(0);
  if (!index.isValid() || !OnRow(index, point)) {
    setFocus(Qt::MouseFocusReason);
    return;
  }
  if (ReachesBelow(index)) {
    viewport()->update();
  } else {
    setCurrentIndex(index);
  }
  QTreeView::mouseDoubleClickEvent(event);  // expands or collapses
}

void CCustomTreeChildCtrl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const QModelIndex index = indexAt(point).siblingAtColumn(0);
  // Mouse tracking is on, so moves arrive without a button held; those beside a row are kept from
  // the view's hover and drag handling.
  if (index.isValid() && OnRow(index, point)) QTreeView::mouseMoveEvent(event);
}

void CCustomTreeChildCtrl::wheelEvent(QWheelEvent* event) {
  viewport()->update();
  QTreeView::wheelEvent(event);
}

void CCustomTreeChildCtrl::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Queued before the key is handled: when the slot runs, an arrow key has already moved the
  // current row. For Space, keyPressed arrives before toggleCheck, and the base class does not get
  // the key.
  EmitQueued(owner_, [owner = owner_, key] { emit owner->keyPressed(key); });
  const QModelIndex current = currentIndex();
  if (key == Qt::Key_Space && current.isValid()) {
    CAbstract* object = NodeAt(current.siblingAtColumn(0))->object;
    EmitQueued(owner_, [owner = owner_, object] { emit owner->toggleCheck(object); });
    return;
  }
  viewport()->update();
  QTreeView::keyPressEvent(event);
}

CColumnTreeCtrl::CColumnTreeCtrl(QWidget* parent) : QWidget(parent) {}

// QWidget's destructor deletes the child widgets after this class's members are gone, while the
// handlers connected in CreateChildControls use those members; the links therefore have to be
// dealt with here.
CColumnTreeCtrl::~CColumnTreeCtrl() { DisconnectChildrenFrom(*this); }

void CColumnTreeCtrl::CreateChildControls() {
  if (tree_ != nullptr) return;
  model_ = new ColumnTreeModel(this);
  tree_ = new CCustomTreeChildCtrl(this);
  auto* header = new CSkinHeaderCtrl(Qt::Horizontal, tree_);
  header->setFixedHeight(kHeaderHeight);
  header->setStretchLastSection(false);
  tree_->setHeader(header);
  tree_->setModel(model_);
  // After the header is the tree's: taking it makes the headings unclickable
  // again (the tree's own sorting is off), and a heading click would be lost.
  header->setSectionsClickable(true);
  // No heading carries a sort mark until the first heading click; the skinned
  // header keeps the marks without drawing them.
  header->setSortIndicatorShown(true);
  header->setSortIndicator(-1, Qt::DescendingOrder);
  applyingWidths_ = true;
  // Columns start hidden; AddHeaderColumn shows each one that is wanted.
  for (int column = 0; column < ColumnTreeModel::kColumnCount; ++column) header->hideSection(column);
  applyingWidths_ = false;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tree_);
  AttachSkinScrollBars(tree_, ScrollSkin());
  QFont rows = CreateUiFont(QStringLiteral("Segoe WP N"), 10);
  tree_->setFont(rows);
  tree_->setStyleSheet(
      QStringLiteral("QTreeView::item { height: %1px; }").arg(CCustomTreeChildCtrl::kRowHeight));
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) { HeadingClicked(column); });
  connect(header, &QHeaderView::sectionResized, this, [this](int column, int oldSize, int size) {
    if (applyingWidths_) return;
    if (!AllowWidthChange(column, size)) {
      // Putting the old size back emits sectionResized again; applyingWidths_ makes that nested
      // call return at once.
      SetSectionWidth(column, oldSize);
      return;
    }
    ReadColumnWidths();
  });
  // The vertical bar's range decides whether it takes room from the columns, so a change in it may
  // call for a new fit.
  connect(tree_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { Restretch(); });
  connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    update();
    tree_->viewport()->update();
    // The view has already expanded the node here, so itemExpanding cannot prevent it. Both
    // signals are sent directly, with the layout brought up to date between them.
    emit itemExpanding(NodeAt(index));
    UpdateLayout();
    emit itemExpanded(NodeAt(index));
  });
  connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    update();
    tree_->viewport()->update();
    emit itemCollapsed(NodeAt(index));
  });
  // Connected after setModel, which gives the view a new selection model. When no row is current,
  // the signal carries null.
  connect(
      tree_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
      [this](const QModelIndex& current) { emit selectionChangedTo(NodeAt(current)); });
  ReadColumnWidths();
}

int CColumnTreeCtrl::AddHeaderColumn(int index, const QString& heading, int width) {
  if (model_ == nullptr || index < 0 || index >= ColumnTreeModel::kColumnCount) return -1;
  model_->SetHeaderText(index, heading);
  // Without this flag the re-read mark left by the last ReadColumnWidths would make the resize
  // handler refuse the new width and restore the old one.
  applyingWidths_ = true;
  tree_->header()->showSection(index);
  tree_->header()->resizeSection(index, width);
  applyingWidths_ = false;
  ReadColumnWidths();
  return index;
}

int CColumnTreeCtrl::FirstColumnWidth() const {
  return tree_ != nullptr ? tree_->header()->sectionSize(0) : 0;
}

void CColumnTreeCtrl::StretchFirstColumn() {
  if (tree_ == nullptr) return;
  stretchFirst_ = true;
  // No real width is -1, so Restretch fits the column even if the control has not changed size
  // since the last fit.
  stretchedFor_ = -1;
  Restretch();
}

int CColumnTreeCtrl::ColumnsWidth() const {
  QScrollBar* bar = tree_->verticalScrollBar();
  // Judged by the bar's range and not by its visibility, so the answer also holds while the
  // control is hidden.
  const bool barShown =
      tree_->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && bar->maximum() > bar->minimum();
  return contentsRect().width() - 2 * tree_->frameWidth() - (barShown ? bar->sizeHint().width() : 0);
}

void CColumnTreeCtrl::Restretch() {
  if (tree_ == nullptr || !stretchFirst_) return;
  const int available = ColumnsWidth();
  // An unchanged width ends here, so column widths set by the user survive repeated calls.
  if (available == stretchedFor_) return;
  stretchedFor_ = available;
  int others = 0;
  for (int column = 1; column < tree_->header()->count(); ++column)
    if (!tree_->header()->isSectionHidden(column)) others += tree_->header()->sectionSize(column);
  // This resize does pass through the sectionResized handler: the cleared mark lets it stand, and
  // the handler then re-reads the widths, which sets the mark again.
  widthsReread_ = false;
  const int width = available - others;
  // With 800 available and 350 used by the others the first column gets 450. With 600 only 250
  // would be left, not above the minimum of 280, so it keeps its width.
  if (width > minimumFirstColumnWidth) tree_->header()->resizeSection(0, width);
}

void CColumnTreeCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Restretch();
}

void CColumnTreeCtrl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Restretch();
}

bool CColumnTreeCtrl::AllowWidthChange(int column, int width) {
  // One refusal uses up the mark. After a re-read, a change to 300 is refused, a following one to
  // 301 stands, and the re-read after it sets the mark again.
  if (widthsReread_) {
    widthsReread_ = false;
    return false;
  }
  return column != 0 || width >= minimumFirstColumnWidth;
}

void CColumnTreeCtrl::SetSectionWidth(int column, int width) {
  applyingWidths_ = true;
  tree_->header()->resizeSection(column, width);
  applyingWidths_ = false;
}

void CColumnTreeCtrl::ReadColumnWidths() {
  if (tree_ == nullptr) return;
  columnWidths_.clear();
  totalColumnWidth_ = 0;
  for (int column = 0; column < tree_->header()->count(); ++column) {
    // Hidden columns are stored as 0, so positions in columnWidths_ equal column numbers.
    const int width = tree_->header()->isSectionHidden(column) ? 0 : tree_->header()->sectionSize(column);
    columnWidths_.push_back(width);
    totalColumnWidth_ += width;
  }
  widthsReread_ = true;
  UpdateLayout();
}

void CColumnTreeCtrl::UpdateLayout() {
  if (tree_ == nullptr) return;
  // The offset stays within 0 ... total - page.
  QScrollBar* bar = tree_->horizontalScrollBar();
  // Columns totalling 900 in a viewport of 700 may scroll by 200, so an offset of 260 is pulled
  // back to 200; if they all fit, the limit is 0.
  const int limit = std::max(0, totalColumnWidth_ - tree_->viewport()->width());
  if (bar->value() > limit) bar->setValue(limit);
  tree_->viewport()->update();
}

void CColumnTreeCtrl::AddFoundItem(ResultsTreeNode* parentItem, CAbstract* object) {
  if (model_ == nullptr) return;
  // Asked before the row is added: the first row replaces the empty-tree message, which covers the
  // whole viewport and so needs a full repaint.
  const bool wasEmpty = model_->ChildCount(model_->Root()) == 0;
  model_->AddFoundItem(ColumnTreeModel::NodeOfHandle(parentItem), object);
  if (wasEmpty) tree_->viewport()->update();
}

void CColumnTreeCtrl::UpdateFolderItem(CAbstractFolder* folder) {
  if (model_ != nullptr) model_->UpdateFolderItem(folder);
}

void CColumnTreeCtrl::CollapseAndReset(ResultsTreeNode* item) {
  if (model_ == nullptr || item == nullptr) return;
  ColumnTreeNode* node = ColumnTreeModel::NodeOfHandle(item);
  const QModelIndex index = model_->IndexOf(node);
  // Collapse while the children still exist, so that the view forgets the expanded state; a folder
  // filled again later then starts closed.
  if (index.isValid()) tree_->collapse(index);
  model_->RemoveChildren(node);
}

void CColumnTreeCtrl::DeleteAllItems() {
  if (model_ != nullptr) model_->DeleteAllItems();
}

void CColumnTreeCtrl::Repaint() {
  if (tree_ != nullptr) tree_->viewport()->update();
}

void CColumnTreeCtrl::SortIfNeeded() {
  if (model_ != nullptr) model_->SortIfNeeded();
}

// The row makes no difference; the call goes to the overload without one.
void CColumnTreeCtrl::SortIfNeeded(ColumnTreeNode*) { SortIfNeeded(); }

void CColumnTreeCtrl::SetItemsHeader(const std::u16string& text) {
  if (model_ != nullptr) model_->SetHeaderText(0, QString::fromStdU16String(text));
}

QString CColumnTreeCtrl::GetColumnText(ColumnTreeNode* item, int column) const {
  if (model_ == nullptr || item == nullptr) return QString();
  return model_->ColumnText(*item, column);
}

void CColumnTreeCtrl::SetColumnText(ColumnTreeNode* item, int column, const QString& text) {
  if (model_ != nullptr) model_->SetColumnText(item, column, text);
}

ColumnTreeNode* CColumnTreeCtrl::HitTestColumns(const QPoint& point, int* flags) const {
  if (flags != nullptr) *flags = kHitNowhere;
  if (tree_ == nullptr) return nullptr;
  const QPoint inViewport = tree_->viewport()->mapFrom(this, point);
  const QModelIndex index = tree_->indexAt(inViewport);
  if (!index.isValid()) return nullptr;
  // Adding the scroll offset turns the viewport x into a position within the columns. With a total
  // of 600 and an offset of 100, x = 500 still hits and x = 501 does not.
  const int content = inViewport.x() + tree_->horizontalScrollBar()->value();
  if (content < 0 || content > totalColumnWidth_) return nullptr;
  if (flags != nullptr) *flags = kHitOnItemLabel;
  return NodeAt(index);
}

void CColumnTreeCtrl::HeadingClicked(int column) {
  if (model_ == nullptr) return;
  // Clicking column 2 sorts it descending, clicking it again ascending, and moving on to column 3
  // starts descending once more. The order is set before the sort, and headingClicked follows when
  // the sort call has returned.
  const bool ascending = column == model_->SortColumn() ? !model_->Ascending() : false;
  model_->SetSortOrder(column, ascending);
  tree_->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  model_->SortIfNeeded();
  emit headingClicked(column);
}

int CColumnTreeCtrl::EmptyTreeMessageId(bool scanPresent, bool scanRunning, bool filesFound) {
  // Found files are tested first, so a scan still running gives 11369 once it has some. A running
  // scan with none, or no scan at all, falls through to 10308.
  if (scanPresent && filesFound) return 11369;
  if (scanPresent && !scanRunning) return 11007;
  return 10308;
}

}  // namespace qx
