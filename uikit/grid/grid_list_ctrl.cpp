/*
 * Turns a table view into a report-style list whose cells come from a GridModel and whose columns
 * each pair with a trait holding width limits and visibility. Callers use list rows; the model
 * translates them to view rows, which differ in group view, where headers, subtitles and footers
 * take rows too. The model's signals keep the traits in step with the columns, choose between a
 * full and a light layout, and move or end an open cell editor. Painting runs from the view
 * through one delegate back into the grid's drawing methods. Width changes made by code are
 * bracketed by applyingWidth_, so that the header's handler does not take them for a user's drag.
 */
#include "uikit/grid/grid_list_ctrl.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <limits>

#include "uikit/base/skin_registry.h"
#include "uikit/base/teardown.h"
#include "uikit/controls/skin_header.h"
#include "uikit/controls/skin_scroll_area.h"
#include "uikit/grid/grid_editor_text.h"

namespace qx {

namespace {

constexpr int kCheckedImage = 436, kUncheckedImage = 437;
constexpr int kImageGap = 2;  // before a check box or an icon

}  // namespace

// One delegate paints every cell, through the grid's drawing stages.
class GridDelegate : public QAbstractItemDelegate {
 public:
  explicit GridDelegate(CGridListCtrlEx* grid) : QAbstractItemDelegate(grid), grid_(grid) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The index holds a view row; the drawing stages expect a list row. A negative result marks a
    // row that belongs to a group and not to an item.
    const int row = grid_->model_->ListRowAt(index.row());
    if (row < 0) {
      // A group's header, subtitle or footer: the grid paints it across.
      grid_->OnCustomDrawGroupRow(*painter, option.rect, index.row(), index.column());
      return;
    }
    grid_->OnCustomDraw(*painter, option.rect, row, index.column(), (option.state & QStyle::State_Selected) != 0);
  }
  // Answers with the present column width and the common row height, so asking for a size reads no
  // cell.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    return QSize(grid_->columnWidth(index.column()), grid_->GetRowHeight());
  }

 private:
  // A plain pointer is enough, since the grid is the delegate's parent and deletes it.
  CGridListCtrlEx* grid_;
};

// --- CGridOwner

bool CGridOwner::OnBeginLabelEdit(CGridListCtrlEx&, const GridDisplayInfo&) { return false; }
void CGridOwner::OnEndLabelEdit(CGridListCtrlEx&, const GridDisplayInfo&) {}
void CGridOwner::OnItemChanged(CGridListCtrlEx&, const GridDisplayInfo&) {}

// --- Construction and set-up

CGridListCtrlEx::CGridListCtrlEx(QWidget* parent)
    : QTableView(parent),
      model_(new GridModel(this)),
      header_(new CSkinHeaderCtrl(Qt::Horizontal, this)),
      rowTrait_(std::make_unique<CGridRowTraitText>()),
      emptyText_(QStringLiteral("There are no items to show in this view.")) {
  model_->SetCellSource(this);
  // Installed before InitGrid runs, because installing a header also connects Qt's own column
  // fitting, which ConnectHeaderHandlers then takes away.
  setHorizontalHeader(header_);
  setModel(model_);
  setItemDelegate(new GridDelegate(this));
  // Connected after setModel(): slots run in the order of connection, so the view and its header
  // have already taken in a change when the grid's handlers run.
  connect(model_, &QAbstractItemModel::columnsInserted, this,
          [this](const QModelIndex&, int first, int last) {
            fullLayoutNeeded_ = true;
            OnInsertColumn(first, last);
          });
  connect(model_, &QAbstractItemModel::columnsRemoved, this, [this](const QModelIndex&, int first, int last) {
    fullLayoutNeeded_ = true;
    OnDeleteColumn(first, last);
  });
  connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { fullLayoutNeeded_ = true; });
  connect(model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { RowsInsertedAt(first, last); });
  connect(model_, &QAbstractItemModel::rowsRemoved, this,
          [this](const QModelIndex&, int first, int last) { RowsRemovedAt(first, last); });
  // In group view the view sees a layout change; an open editor follows its
  // list row.
  connect(model_, &GridModel::listRowsInserted, this, [this](int first, int last) {
    EditorRowsInserted(first, last);
  });
  connect(model_, &GridModel::listRowsRemoved, this, [this](int first, int last) {
    fullLayoutNeeded_ = true;
    EditorRowsRemoved(first, last);
  });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    fullLayoutNeeded_ = true;
    // Treated as the removal of every row, which ends an open editor without its text. The range
    // stops one below the largest int so that last - first + 1 still fits.
    RowsRemovedAt(0, std::numeric_limits<int>::max() - 1);
  });
  OnCreate();
}

// The traits belong to the grid and are deleted here; the store is deleted only if its ownership
// was handed over in SetColumnStateStore.
CGridListCtrlEx::~CGridListCtrlEx() {
  DisconnectChildrenFrom(*this);
  OnDestroy();
  if (ownsStore_) delete store_;
  store_ = nullptr;
  for (auto it = columnTraits_.rbegin(); it != columnTraits_.rend(); ++it) delete *it;
  columnTraits_.clear();
}

void CGridListCtrlEx::OnCreate() { InitGrid(); }

void CGridListCtrlEx::InitGrid() {
  // Report view: whole rows, one fixed row height, no row headings, the
  // selection shown also without the focus, Qt's own editing off.
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab is left free for the grid's own use instead of moving Qt's current cell.
  setTabKeyNavigation(false);
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setAutoScroll(true);
  header_->setSectionsClickable(true);
  header_->setHighlightSections(false);
  header_->setStretchLastSection(false);
  // Widths are the columns' own business (their traits' limits), as in a list.
  header_->setMinimumSectionSize(0);
  header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header_, &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
  ConnectHeaderHandlers();
  RegisterDropTarget();
  connect(header_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
    OnHeaderContextMenu(header_->mapToGlobal(point), header_->logicalIndexAt(point));
  });
  SetBkColor(background_);
  AttachSkinScrollBars(this, ScrollSkin());
  // A scroll bar's use takes the focus, as the list's own scroll handling did.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { OnVScroll(); });
  connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { OnHScroll(); });
  // Comes last because it derives the row font, the header font and the row height from the
  // settings above. A negative factor means none was set, and 1.0 is used.
  SetRowHeightFactor(rowHeightFactor_ >= 0 ? rowHeightFactor_ : 1.0);
}

void CGridListCtrlEx::OnDestroy() {
  focusColumn_ = -1;
  emptyTextShown_ = true;
  // Discard() and not EndEdit(): the owner must not be told of an edit while the grid is being
  // taken down.
  if (auto* editor = qobject_cast<CGridEditorText*>(cellEditor_.data())) editor->Discard();
  cellEditor_ = nullptr;
}

void CGridListCtrlEx::SetOwnerData(bool ownerData) { model_->SetOwnerData(ownerData); }

void CGridListCtrlEx::SetSingleSelection(bool single) {
  setSelectionMode(single ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
}

bool CGridListCtrlEx::IsSingleSelection() const {
  return selectionMode() == QAbstractItemView::SingleSelection;
}

// The row height is worked out again, since a check box may need more room than the text.
void CGridListCtrlEx::SetCheckBoxes(bool checkBoxes) {
  checkBoxes_ = checkBoxes;
  UpdateRowHeight();
  viewport()->update();
}

void CGridListCtrlEx::SetGridLines(bool gridLines) {
  gridLines_ = gridLines;
  setShowGrid(gridLines);
  viewport()->update();
}

void CGridListCtrlEx::SetBkColor(Colorref colour) {
  background_ = colour;
  QPalette colours = palette();
  colours.setColor(QPalette::Base, ToQColor(colour));
  colours.setColor(QPalette::Window, ToQColor(colour));
  setPalette(colours);
  viewport()->update();
}

void CGridListCtrlEx::SetImageList(GridImageList images) {
  smallImages_ = std::move(images);
  UpdateRowHeight();
  viewport()->update();
}

void CGridListCtrlEx::SetStateImageList(GridImageList images) {
  stateImages_ = std::move(images);
  UpdateRowHeight();
  viewport()->update();
}

// Gives the unchecked picture at index 0 and the checked one at 1, so state image 1 or 2 is found
// at its number less one. A state image list with fewer than two pictures is passed over, and the
// pair is made from the skin.
GridImages CGridListCtrlEx::CheckBoxImages() const {
  if (stateImages_ != nullptr && stateImages_->size() >= 2) return *stateImages_;
  GridImages images;
  for (const int id : {kUncheckedImage, kCheckedImage}) {
    QPixmap cell(kCheckImageSize, kCheckImageSize);
    cell.fill(Qt::transparent);
    QPainter painter(&cell);
    painter.drawImage(1, 1, SkinRegistry::Shared().Png(id));
    // The painter must let go of the pixmap before it is copied into the list.
    painter.end();
    images.push_back(cell);
  }
  return images;
}

// --- Fonts and rows' height

QFont CGridListCtrlEx::GetBaseFont() const { return haveFonts_ ? baseFont_ : font(); }

// Scales the row font and leaves the header at the base size. From a 12 pixel font, 1.5 gives 18;
// a later 2.0 starts from 12 again and gives 24, not 36. Fractions are cut off, and the result is
// at least 1, as Qt refuses a pixel size of 0.
void CGridListCtrlEx::SetRowHeightFactor(double factor) {
  // The font to scale: a font set from outside, or our own unscaled font
  // (scaling the current row font again would compound the factor).
  const QFont current = haveFonts_ && font() == rowFont_ ? baseFont_ : font();
  baseFont_ = current;
  QFont rows = current;
  // A font set in points reports a pixel size of -1, so the size actually in use is asked for.
  const int pixels = current.pixelSize() > 0 ? current.pixelSize() : QFontInfo(current).pixelSize();
  rows.setPixelSize(std::max(1, static_cast<int>(pixels * factor)));
  rowFont_ = rows;
  haveFonts_ = true;
  // setFont() leads back here through changeEvent and OnSetFont. A negative factor makes OnSetFont
  // do nothing meanwhile, which stops the recursion.
  rowHeightFactor_ = -1.0;
  setFont(rowFont_);
  rowHeightFactor_ = factor;
  header_->setFont(baseFont_);
  UpdateRowHeight();
}

// A font set from outside becomes the new base and is scaled by the factor already in force.
void CGridListCtrlEx::OnSetFont() {
  if (rowHeightFactor_ >= 0.0) SetRowHeightFactor(rowHeightFactor_);
}

void CGridListCtrlEx::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fullLayoutNeeded_ = true;
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) OnSetFont();
}

// Takes the taller of the text and the images, with 2 pixels added to either. Text of 15 asks for
// 17 and an icon of 16 asks for 18, so the rows become 18. The first icon stands for the whole
// list. An unchanged height is not set again, which spares a new layout.
void CGridListCtrlEx::UpdateRowHeight() {
  int height = QFontMetrics(haveFonts_ ? rowFont_ : font()).height() + 2;
  int imageHeight = 0;
  if (checkBoxes_) imageHeight = kCheckImageSize;
  if (smallImages_ != nullptr && !smallImages_->empty())
    imageHeight = std::max(imageHeight, smallImages_->front().height());
  if (imageHeight > 0) height = std::max(height, imageHeight + 2);
  if (verticalHeader()->defaultSectionSize() != height) verticalHeader()->setDefaultSectionSize(height);
}

int CGridListCtrlEx::GetRowHeight() const { return verticalHeader()->defaultSectionSize(); }

CGridRowTrait* CGridListCtrlEx::GetRowTrait() { return rowTrait_.get(); }

// Takes ownership of the trait and deletes the former one. Passing the current trait again must be
// ignored, because resetting to the same pointer would delete the object still in use.
void CGridListCtrlEx::SetRowTrait(CGridRowTrait* trait) {
  if (trait == nullptr || trait == rowTrait_.get()) return;
  rowTrait_.reset(trait);
  viewport()->update();
}

// --- Rows

int CGridListCtrlEx::InsertItem(int row, const QString& text, int image, qintptr itemData) {
  // With check boxes on, a row starts in state 1, unchecked; otherwise it gets 0. GetCheck counts
  // 2 alone as checked.
  return model_->InsertRow(row, text, image, itemData, checkBoxes_ ? 1 : 0);
}

bool CGridListCtrlEx::DeleteItem(int row) { return model_->DeleteRow(row); }

void CGridListCtrlEx::DeleteAllItems() {
  if (IsOwnerData()) {
    model_->SetItemCount(0);
  } else {
    model_->DeleteAllRows();
  }
}

void CGridListCtrlEx::SetItemCount(int count) { model_->SetItemCount(count); }

bool CGridListCtrlEx::SetItemText(int row, int column, const QString& text) {
  return model_->SetCellText(row, column, text);
}

QString CGridListCtrlEx::GetItemText(int row, int column) const { return model_->CellText(row, column); }

bool CGridListCtrlEx::SetItemData(int row, qintptr data) { return model_->SetItemData(row, data); }

qintptr CGridListCtrlEx::GetItemData(int row) const {
  const GridModel::Row* stored = model_->RowAt(row);
  return stored != nullptr ? stored->itemData : 0;
}

// An owner-data list stores no rows, so the state is asked for through GetOwnerDataCheck.
bool CGridListCtrlEx::GetCheck(int row) const {
  if (IsOwnerData()) return const_cast<CGridListCtrlEx*>(this)->GetOwnerDataCheck(row);
  const GridModel::Row* stored = model_->RowAt(row);
  return stored != nullptr && stored->stateImage == 2;
}

bool CGridListCtrlEx::SetCheck(int row, bool checked) {
  if (row < 0 || row >= GetItemCount()) return false;
  // Already in the wanted state: this counts as success, and no change is announced.
  if (GetCheck(row) == checked) return true;
  GridDisplayInfo info;
  info.row = row;
  info.column = 0;
  info.mask = LVIF_STATE;
  info.stateImage = checked ? 2 : 1;
  // An owner-data list has no place for the state. The announcement that follows is then the one
  // way the change reaches whoever keeps the data.
  if (!IsOwnerData()) model_->SetStateImage(row, info.stateImage);
  OnItemChanged(info);
  return true;
}

void CGridListCtrlEx::ToggleCheck(int row) { SetCheck(row, !GetCheck(row)); }

// Gives -1 both when there is no current cell and when the current row belongs to a group's
// header, subtitle or footer.
int CGridListCtrlEx::GetFocusedRow() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? model_->ListRowAt(current.row()) : -1;
}

// Moves the current cell but keeps its column and leaves the selection alone. Without a current
// cell the column reads -1, which is raised to 0.
void CGridListCtrlEx::SetFocusedRow(int row) {
  if (row < 0 || row >= GetItemCount() || GetColumnCount() == 0) return;
  const int column = std::max(0, currentIndex().column());
  const QModelIndex index = ViewIndex(row, column);
  if (index.isValid()) selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

bool CGridListCtrlEx::IsRowSelected(int row) const {
  if (selectionModel() == nullptr) return false;
  const int shown = model_->ViewRowOf(row);
  if (shown < 0) return false;
  // The ranges' rows are enough to decide, since the grid selects whole rows.
  for (const QItemSelectionRange& range : selectionModel()->selection())
    if (shown >= range.top() && shown <= range.bottom()) return true;
  return false;
}

void CGridListCtrlEx::SelectRow(int row, bool select) {
  if (row < 0 || row >= GetItemCount() || GetColumnCount() == 0) return;
  const QModelIndex index = ViewIndex(row, 0);
  if (!index.isValid()) return;
  // The Rows flag widens the index in column 0 to the whole row.
  selectionModel()->select(
      index,
      (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

std::vector<int> CGridListCtrlEx::GetSelectedRows() const {
  // From the selection's ranges: selectedIndexes() would make an index per
  // selected cell.
  std::vector<std::pair<int, int>> spans;
  if (selectionModel() != nullptr)
    for (const QItemSelectionRange& range : selectionModel()->selection())
      spans.emplace_back(range.top(), range.bottom());
  std::sort(spans.begin(), spans.end());
  std::vector<int> rows;
  // The first row not yet listed. Ranges may overlap, and this keeps a row from appearing twice: 2
  // to 5 and 4 to 7 give 2 to 7 once.
  int next = 0;
  for (const auto& [top, bottom] : spans)
    for (int row = std::max(top, next); row <= bottom; ++row) rows.push_back(row), next = row + 1;
  if (model_->IsGroupView()) {
    // Model rows are the presentation's: their list rows, headers left out,
    // in list order.
    size_t kept = 0;
    // The list is compacted in place; kept cannot overtake the row being read, so nothing unread
    // is overwritten.
    for (const int shown : rows)
      if (const int row = model_->ListRowAt(shown); row >= 0) rows[kept++] = row;
    rows.resize(kept);
    std::sort(rows.begin(), rows.end());
  }
  return rows;
}

// Counts by arithmetic on the sorted ranges without listing the rows: 2 to 5 and 4 to 7 give 4
// plus 2, so 6. In group view the rows have to be listed, because a group's own rows must not
// count.
int CGridListCtrlEx::GetSelectedCount() const {
  if (model_->IsGroupView()) return static_cast<int>(GetSelectedRows().size());
  std::vector<std::pair<int, int>> spans;
  if (selectionModel() != nullptr)
    for (const QItemSelectionRange& range : selectionModel()->selection())
      spans.emplace_back(range.top(), range.bottom());
  std::sort(spans.begin(), spans.end());
  int count = 0, next = 0;
  for (const auto& [top, bottom] : spans) {
    const int from = std::max(top, next);
    if (bottom >= from) count += bottom - from + 1, next = bottom + 1;
  }
  return count;
}

void CGridListCtrlEx::RepaintRow(int row) {
  const int shown = model_->ViewRowOf(row);
  if (shown < 0) return;
  viewport()->update(QRect(0, rowViewportPosition(shown), viewport()->width(), rowHeight(shown)));
}

// --- Columns and traits

int CGridListCtrlEx::InsertColumn(int position, const QString& heading, int format, int width, int subItem) {
  // The model's signal runs OnInsertColumn during this call, so the column has its trait by the
  // time ApplyColumnVisibility reads it. A negative width leaves the header's default size.
  const int column = model_->InsertColumn(position, GridModel::Column{heading, format, width, subItem});
  if (column < 0) return -1;
  if (width >= 0) {
    applyingWidth_ = true;
    header_->resizeSection(column, std::min(width, 65535));
    applyingWidth_ = false;
  }
  ApplyColumnVisibility(column);
  return column;
}

bool CGridListCtrlEx::DeleteColumn(int column) { return model_->DeleteColumn(column); }

int CGridListCtrlEx::GetColumnFormat(int column) const {
  const GridModel::Column* found = model_->ColumnAt(column);
  return found != nullptr ? found->format : LVCFMT_LEFT;
}

// Carries the trait's state over to the view and the header. A column without a trait is shown and
// can be resized.
void CGridListCtrlEx::ApplyColumnVisibility(int column) {
  CGridColumnTrait* trait = column < GetColumnTraitCount() ? ColumnTraitAt(column) : nullptr;
  setColumnHidden(column, trait != nullptr && !trait->GetColumnState().visible);
  // The user cannot drag the divider of a fixed column.
  header_->setSectionResizeMode(column, trait != nullptr && !trait->GetColumnState().resizable
                                            ? QHeaderView::Fixed
                                            : QHeaderView::Interactive);
}

// A default trait is added only while there are fewer traits than columns. Going from three
// columns to four through InsertColumn finds three traits and adds one; InsertTraitColumn has
// already put in the fourth, so none is added.
void CGridListCtrlEx::OnInsertColumn(int first, int last) {
  for (int column = first; column <= last; ++column)
    if (GetColumnTraitCount() < GetColumnCount()) InsertColumnTraitAt(column, new CGridColumnTraitText);
}

void CGridListCtrlEx::OnDeleteColumn(int first, int last) {
  // Goes from the last column to the first, so that deleting one trait does not shift those still
  // to be deleted.
  for (int column = last; column >= first; --column)
    if (column < GetColumnTraitCount()) DeleteColumnTrait(column);
  if (focusColumn_ >= GetColumnCount()) focusColumn_ = -1;
}

// Inserts a column with a trait of the caller's choice; null gets the default one. The grid owns
// the trait from here on and deletes it if the column cannot be inserted, so the caller must not
// use it after a result of -1.
int CGridListCtrlEx::InsertTraitColumn(int position, const QString& heading, int format, int width,
                                       int subItem, CGridColumnTrait* trait) {
  if (trait != nullptr) {
    if (trait->GetColumnState().alwaysHidden) {
      trait->GetColumnState().visible = false;
      width = 0;
    }
    // The position is clamped before the trait goes in, so that the trait and its column are asked
    // for at the same index and the failure path deletes the right trait.
    position = std::clamp(position, 0, GetColumnCount());
    InsertColumnTraitAt(position, trait);
  }
  const int column = InsertColumn(position, heading, format, width, subItem);
  if (column < 0) {
    if (trait != nullptr) DeleteColumnTrait(position);
    return -1;
  }
  if (trait != nullptr) trait->OnColumnInserted(*this, column);
  return column;
}

// Puts a hidden column at index 0, which moves the others to 1 and up. The width of -1 becomes 0
// in InsertTraitColumn because the trait is always hidden.
int CGridListCtrlEx::InsertBlankFirstColumn() {
  auto* trait = new CGridColumnTrait;
  trait->GetColumnState().alwaysHidden = true;
  return InsertTraitColumn(0, QString(), LVCFMT_LEFT, -1, -1, trait);
}

// Takes ownership of the trait. It touches neither the model nor the header, so the caller has to
// keep traits and columns in step.
void CGridListCtrlEx::InsertColumnTraitAt(int column, CGridColumnTrait* trait) {
  column = std::clamp(column, 0, GetColumnTraitCount());
  columnTraits_.insert(columnTraits_.begin() + column, trait);
}

void CGridListCtrlEx::DeleteColumnTrait(int column) {
  if (column < 0 || column >= GetColumnTraitCount()) return;
  delete columnTraits_[static_cast<size_t>(column)];
  columnTraits_.erase(columnTraits_.begin() + column);
}

// The column must have a trait. A bad index asserts in a debug build, and at() throws where
// asserts are off. CellTraitAt returns null instead.
CGridColumnTrait* CGridListCtrlEx::ColumnTraitAt(int column) const {
  Q_ASSERT(column >= 0 && column < GetColumnTraitCount());
  return columnTraits_.at(static_cast<size_t>(column));
}

CGridColumnTrait* CGridListCtrlEx::CellTraitAt(int, int column) const {
  if (column < 0 || column >= GetColumnTraitCount()) return nullptr;
  return ColumnTraitAt(column);
}

int CGridListCtrlEx::GetColumnTraitCount() const { return static_cast<int>(columnTraits_.size()); }

// Searches in the order on screen, so after a drag the result need not be the lowest index. Gives
// -1 when no column is shown.
int CGridListCtrlEx::GetFirstVisibleColumn() {
  for (int visual = 0; visual < header_->count(); ++visual) {
    const int column = header_->logicalIndex(visual);
    if (IsColumnVisible(column)) return column;
  }
  return -1;
}

bool CGridListCtrlEx::IsColumnVisible(int column) {
  return column >= 0 && column < GetColumnTraitCount() && ColumnTraitAt(column)->GetColumnState().visible;
}

bool CGridListCtrlEx::IsColumnResizable(int column) {
  return column >= 0 && column < GetColumnTraitCount() && ColumnTraitAt(column)->GetColumnState().resizable;
}

bool CGridListCtrlEx::IsColumnAlwaysVisible(int column) {
  return column >= 0 && column < GetColumnTraitCount() &&
         ColumnTraitAt(column)->GetColumnState().alwaysVisible;
}

bool CGridListCtrlEx::IsColumnAlwaysHidden(int column) {
  return column >= 0 && column < GetColumnTraitCount() &&
         ColumnTraitAt(column)->GetColumnState().alwaysHidden;
}

// Scrolls no further than needed to bring the column into view. With partialOk, a column that
// shows in part is left where it is. The scroll bar counts pixels, so distances can be added to
// its value directly.
bool CGridListCtrlEx::EnsureColumnVisible(int column, bool partialOk) {
  if (column < 0 || column >= GetColumnCount() || isColumnHidden(column)) return false;
  const int left = columnViewportPosition(column);
  const int right = left + columnWidth(column);
  const int width = viewport()->width();
  QScrollBar* bar = horizontalScrollBar();
  if (left < 0) {
    if (partialOk && right > 0) return true;
    bar->setValue(bar->value() + left);
  } else if (right > width) {
    if (partialOk && left < width) return true;
    // The smaller distance keeps the left edge in view. In a viewport of 300, a column from 250 to
    // 400 scrolls by 100 and ends at the right edge; one from 250 to 600 scrolls by 250 and starts
    // at the left edge.
    bar->setValue(bar->value() + std::min(left, right - width));
  }
  return true;
}

// Fits one column, or all of them when the index is negative. Hidden and fixed columns are
// skipped. The fitted width still goes through the trait's limits.
void CGridListCtrlEx::AutoSizeColumn(int column, bool includeHeading) {
  const int first = column < 0 ? 0 : column;
  const int last = column < 0 ? GetColumnCount() - 1 : std::min(column, GetColumnCount() - 1);
  // Owner-data lists may hold millions of rows: their cells are measured in
  // the rows on screen, never by a walk over every row.
  int top = 0, bottom = GetItemCount() - 1;
  if (IsOwnerData()) {
    top = std::max(0, rowAt(0));
    const int lastShown = rowAt(viewport()->height() - 1);
    // rowAt() gives -1 when the rows end above the lower edge of the viewport; the last row is
    // then the end. For an empty list the bottom is -1 and no cell is measured.
    bottom = lastShown < 0 ? GetItemCount() - 1 : lastShown;
  }
  const QFontMetrics cells(GetBaseFont());
  const QFontMetrics headings(header_->font());
  for (int at = first; at <= last; ++at) {
    if (!IsColumnVisible(at) || !IsColumnResizable(at)) continue;
    int width = includeHeading ? headings.horizontalAdvance(GetColumnHeading(at)) + 2 * 10 : 0;
    for (int row = top; row <= bottom; ++row) {
      int cell = cells.horizontalAdvance(GetItemText(row, at)) + 2 * kTextInset + 2;
      QRect label, bounds;
      if (GetCellRect(row, at, LVIR_LABEL, label) && GetCellRect(row, at, LVIR_BOUNDS, bounds))
        cell += label.left() - bounds.left();
      width = std::max(width, cell);
    }
    OnSetColumnWidth(at, ClampColumnWidth(at, width));
  }
}

// --- Column helpers

QString CGridListCtrlEx::GetColumnHeading(int column) const {
  const GridModel::Column* found = model_->ColumnAt(column);
  // Headings are cut at 255 characters; an unknown column has an empty one.
  return found != nullptr ? found->heading.left(255) : QString();
}

int CGridListCtrlEx::GetSubItemImage(int row, int column) const { return model_->CellImage(row, column); }

bool CGridListCtrlEx::SetSubItemImage(int row, int column, int image) {
  return model_->SetCellImage(row, column, image);
}

// The box sits in column 0, centred in the row's height. Without check boxes, or with column 0
// hidden, the rectangle is empty and contains no point, so CellHitTest goes on to the icon.
QRect CGridListCtrlEx::GetStateIconRect(int row) const {
  const int shown = model_->ViewRowOf(row);
  if (!checkBoxes_ || shown < 0 || GetColumnCount() == 0 || isColumnHidden(0)) return QRect();
  const int top = rowViewportPosition(shown);
  const int left = columnViewportPosition(0);
  return QRect(left + kImageGap, top + (rowHeight(shown) - kCheckImageSize) / 2, kCheckImageSize,
               kCheckImageSize);
}

// Gives a cell's whole area, its icon or its label. The parts are laid out from the left: check
// box in column 0, icon, then the label in what remains. On false, rect is left untouched, as when
// the icon is asked for in a cell without one.
bool CGridListCtrlEx::GetCellRect(int row, int column, int kind, QRect& rect) const {
  const int shown = model_->ViewRowOf(row);
  if (shown < 0 || column < 0 || column >= GetColumnCount()) return false;
  const QRect bounds(columnViewportPosition(column), rowViewportPosition(shown),
                     isColumnHidden(column) ? 0 : columnWidth(column), rowHeight(shown));
  if (kind == LVIR_BOUNDS) {
    rect = bounds;
    return true;
  }
  int x = bounds.left();
  if (column == 0 && checkBoxes_) x += kImageGap + kCheckImageSize;
  QRect icon;
  if (smallImages_ != nullptr && GetSubItemImage(row, column) != -1) {
    const QSize size = smallImages_->empty() ? QSize(16, 16) : smallImages_->front().size();
    icon = QRect(x + kImageGap, bounds.top() + (bounds.height() - size.height()) / 2, size.width(),
                 size.height());
    x = icon.right() + 1;
  }
  if (kind == LVIR_ICON) {
    if (icon.isNull()) return false;
    rect = icon;
    return true;
  }
  if (kind != LVIR_LABEL) return false;
  // In a column too narrow for its icon, the label starts just past the right edge. A cell at 100
  // with a width of 10 ends at 109, so the label starts at 110 at most and is 0 wide.
  rect = QRect(QPoint(std::min(x, bounds.right() + 1), bounds.top()), bounds.bottomRight());
  return true;
}

// The check box is tested first, then the icon; the rest of the cell counts as label. Outside the
// items the row is -1, while the column may still name the one under the point.
uint32_t CGridListCtrlEx::CellHitTest(QPoint point, int& row, int& column) const {
  row = -1;
  column = columnAt(point.x());
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return LVHT_NOWHERE;
  row = model_->ListRowAt(index.row());
  if (row < 0) return LVHT_NOWHERE;  // a group's header, subtitle or footer
  column = index.column();
  if (GetStateIconRect(row).contains(point) && column == 0) return LVHT_ONITEMSTATEICON;
  QRect icon;
  if (GetCellRect(row, column, LVIR_ICON, icon) && icon.contains(point)) return LVHT_ONITEMICON;
  return LVHT_ONITEMLABEL;
}

// --- Focus cell

void CGridListCtrlEx::SetFocusCell(int column, bool redraw) {
  focusColumn_ = column;
  if (redraw) RepaintRow(GetFocusedRow());
}

// A focusColumn_ of -1 means that the row as a whole has the focus. From there, right goes to the
// first shown column and left changes nothing. Steps follow the order on screen, not the column
// indexes.
void CGridListCtrlEx::MoveFocusCell(bool right) {
  if (GetItemCount() == 0) {
    focusColumn_ = -1;
    return;
  }
  int column = focusColumn_;
  if (column >= 0) {
    // Hidden columns are stepped over; left past the first shown column the
    // whole row becomes the focus, right past the last nothing changes.
    int position = header_->visualIndex(column);
    int found = -1;
    for (position += right ? 1 : -1; position >= 0 && position < header_->count();
         position += right ? 1 : -1) {
      const int candidate = header_->logicalIndex(position);
      if (IsColumnVisible(candidate) && !isColumnHidden(candidate)) {
        found = candidate;
        break;
      }
    }
    if (found >= 0) {
      column = found;
    } else if (!right) {
      column = -1;
    }
  } else if (right) {
    column = GetFirstVisibleColumn();
  }
  if (column >= 0) EnsureColumnVisible(column, false);
  SetFocusCell(column, true);
}
// --- Focus and life cycle

void CGridListCtrlEx::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  OnKillFocus();
}

// The column layout is saved whenever the grid loses the focus.
void CGridListCtrlEx::OnKillFocus() { StoreStateOnKillFocus(); }

void CGridListCtrlEx::OnHScroll() { setFocus(Qt::OtherFocusReason); }

void CGridListCtrlEx::OnVScroll() { setFocus(Qt::OtherFocusReason); }

// Rows added below the visible part need no new layout, just a new scroll range. A pending reason
// for a full layout outweighs that, and both flags are cleared here so that they count for one
// layout. A call with neither flag set gets the full layout.
void CGridListCtrlEx::doItemsLayout() {
  const bool light = appendedBelow_ && !fullLayoutNeeded_;
  appendedBelow_ = false;
  fullLayoutNeeded_ = false;
  if (!light) {
    QTableView::doItemsLayout();
    return;
  }
  // Only the scroll range changed: what is shown stays as it was painted.
  updateGeometries();
}

// The index can be invalid when the row has no place in the view, so callers test it before use.
QModelIndex CGridListCtrlEx::ViewIndex(int row, int column) const {
  return model_->index(model_->ViewRowOf(row), column);
}

// Fills the row with the background colour alone; no text is drawn here.
void CGridListCtrlEx::OnCustomDrawGroupRow(QPainter& painter, const QRect& rect, int, int) {
  painter.fillRect(rect, ToQColor(background_));
}

void CGridListCtrlEx::RowsInsertedAt(int first, int last) {
  // Every row has the same height, so the last shown row is a division; the
  // header's lookup would recount the positions of every row after each
  // insertion.
  const int height = std::max(1, GetRowHeight());
  // The scroll bar counts pixels. With rows of 20, a scroll value of 100 and a viewport of 200,
  // the last shown row is 299 / 20 = 14, so rows inserted from 15 on are out of sight.
  const int lastShown = (verticalScrollBar()->value() + viewport()->height() - 1) / height;
  // While the text for an empty list is on screen, the first rows have to replace it, which takes
  // a full layout.
  if (first > lastShown && !emptyTextShown_) {
    appendedBelow_ = true;
  } else {
    fullLayoutNeeded_ = true;
  }
  EditorRowsInserted(first, last);
}

// Keeps an open editor on its item: on row 5, with rows 2 to 4 inserted, it moves to row 8. An
// insertion at its own row pushes it down too. An editor that has ended may still exist until its
// deletion and is left alone.
void CGridListCtrlEx::EditorRowsInserted(int first, int last) {
  auto* editor = qobject_cast<CGridEditorText*>(cellEditor_.data());
  if (editor != nullptr && !editor->HasEnded() && editor->Row() >= first) {
    editor->SetRow(editor->Row() + last - first + 1);
    if (auto* trait = dynamic_cast<CGridColumnTraitText*>(CellTraitAt(editor->Row(), editor->Column())))
      editor->setGeometry(trait->GetCellEditRect(*this, editor->Row(), editor->Column()));
  }
}

// Rows below a removed one move up, so there is no light layout here as there is for rows appended
// out of sight.
void CGridListCtrlEx::RowsRemovedAt(int first, int last) {
  fullLayoutNeeded_ = true;
  EditorRowsRemoved(first, last);
}

// An editor above the removed rows stays put. One below moves up by their number: on row 5, with
// rows 1 and 2 removed, it goes to row 3. One inside the range is ended.
void CGridListCtrlEx::EditorRowsRemoved(int first, int last) {
  auto* editor = qobject_cast<CGridEditorText*>(cellEditor_.data());
  if (editor == nullptr || editor->HasEnded() || editor->Row() < first) return;
  if (editor->Row() > last) {
    editor->SetRow(editor->Row() - (last - first + 1));
    if (auto* trait = dynamic_cast<CGridColumnTraitText*>(CellTraitAt(editor->Row(), editor->Column())))
      editor->setGeometry(trait->GetCellEditRect(*this, editor->Row(), editor->Column()));
    return;
  }
  // Its row is gone: what was typed belongs to no row any more.
  editor->SetRow(-1);
  // Ends without success, so the owner still hears that the edit is over but receives no text. The
  // row was set to -1 beforehand, so the notification cannot name a row that now holds another
  // item.
  editor->EndEdit(false);
}

}  // namespace qx
