#include "uikit/grid/grid_list_ctrl.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <algorithm>

#include "uikit/base/draw_text.h"
#include "uikit/base/skin_registry.h"
#include "uikit/controls/skin_header.h"
#include "uikit/controls/skin_scroll_area.h"
#include "uikit/grid/grid_editor_text.h"

namespace qx {

namespace {

constexpr Colorref kFocusSelection = Rgb(51, 153, 255);
constexpr Colorref kIdleSelection = Rgb(228, 232, 236);
constexpr int kCheckedImage = 436, kUncheckedImage = 437;
constexpr int kImageGap = 2;  // before a check box or an icon

}  // namespace

// One delegate paints every cell, through the grid's drawing stages.
class GridDelegate : public QAbstractItemDelegate {
 public:
  explicit GridDelegate(CGridListCtrlEx* grid) : QAbstractItemDelegate(grid), grid_(grid) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    grid_->PaintCell(*painter, option.rect, index.row(), index.column(),
                     (option.state & QStyle::State_Selected) != 0);
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    return QSize(grid_->columnWidth(index.column()), grid_->GetRowHeight());
  }

 private:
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
  setHorizontalHeader(header_);
  setModel(model_);
  setItemDelegate(new GridDelegate(this));
  connect(model_, &QAbstractItemModel::columnsInserted, this,
          [this](const QModelIndex&, int first, int last) { OnInsertColumn(first, last); });
  connect(model_, &QAbstractItemModel::columnsRemoved, this,
          [this](const QModelIndex&, int first, int last) { OnDeleteColumn(first, last); });
  OnCreate();
}

CGridListCtrlEx::~CGridListCtrlEx() {
  OnDestroy();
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
  setTabKeyNavigation(false);
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setAutoScroll(true);
  header_->setSectionsClickable(true);
  header_->setHighlightSections(false);
  header_->setStretchLastSection(false);
  header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
    OnHeaderContextMenu(header_->mapToGlobal(point), header_->logicalIndexAt(point));
  });
  SetBkColor(background_);
  AttachSkinScrollBars(this, ScrollSkin());
  // A scroll bar's use takes the focus, as the list's own scroll handling did.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { setFocus(); });
  connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { setFocus(); });
  SetRowHeightFactor(rowHeightFactor_ >= 0 ? rowHeightFactor_ : 1.0);
}

void CGridListCtrlEx::OnDestroy() {
  focusColumn_ = -1;
  emptyTextShown_ = true;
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

GridImages CGridListCtrlEx::CheckBoxImages() const {
  if (stateImages_ != nullptr && stateImages_->size() >= 2) return *stateImages_;
  GridImages images;
  for (const int id : {kUncheckedImage, kCheckedImage}) {
    QPixmap cell(kCheckImageSize, kCheckImageSize);
    cell.fill(Qt::transparent);
    QPainter painter(&cell);
    painter.drawImage(1, 1, SkinRegistry::Shared().Png(id));
    painter.end();
    images.push_back(cell);
  }
  return images;
}

// --- Fonts and rows' height

QFont CGridListCtrlEx::GetBaseFont() const { return haveFonts_ ? baseFont_ : font(); }

void CGridListCtrlEx::SetRowHeightFactor(double factor) {
  // The font to scale: a font set from outside, or our own unscaled font
  // (scaling the current row font again would compound the factor).
  const QFont current = haveFonts_ && font() == rowFont_ ? baseFont_ : font();
  baseFont_ = current;
  QFont rows = current;
  const int pixels = current.pixelSize() > 0 ? current.pixelSize() : QFontInfo(current).pixelSize();
  rows.setPixelSize(std::max(1, static_cast<int>(pixels * factor)));
  rowFont_ = rows;
  haveFonts_ = true;
  rowHeightFactor_ = -1.0;
  setFont(rowFont_);
  rowHeightFactor_ = factor;
  header_->setFont(baseFont_);
  UpdateRowHeight();
}

void CGridListCtrlEx::OnSetFont() {
  if (rowHeightFactor_ >= 0.0) SetRowHeightFactor(rowHeightFactor_);
}

void CGridListCtrlEx::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) OnSetFont();
}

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

void CGridListCtrlEx::SetRowTrait(CGridRowTrait* trait) {
  if (trait == nullptr || trait == rowTrait_.get()) return;
  rowTrait_.reset(trait);
  viewport()->update();
}

// --- Rows

int CGridListCtrlEx::InsertItem(int row, const QString& text, int image, qintptr itemData) {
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

bool CGridListCtrlEx::GetCheck(int row) const {
  if (IsOwnerData()) return const_cast<CGridListCtrlEx*>(this)->GetOwnerDataCheck(row);
  const GridModel::Row* stored = model_->RowAt(row);
  return stored != nullptr && stored->stateImage == 2;
}

bool CGridListCtrlEx::SetCheck(int row, bool checked) {
  if (row < 0 || row >= GetItemCount()) return false;
  if (GetCheck(row) == checked) return true;
  GridDisplayInfo info;
  info.row = row;
  info.column = 0;
  info.mask = LVIF_STATE;
  info.stateImage = checked ? 2 : 1;
  if (!IsOwnerData()) model_->SetStateImage(row, info.stateImage);
  OnItemChanged(info);
  return true;
}

void CGridListCtrlEx::ToggleCheck(int row) { SetCheck(row, !GetCheck(row)); }

int CGridListCtrlEx::GetFocusedRow() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() : -1;
}

void CGridListCtrlEx::SetFocusedRow(int row) {
  if (row < 0 || row >= GetItemCount() || GetColumnCount() == 0) return;
  const int column = std::max(0, currentIndex().column());
  selectionModel()->setCurrentIndex(model_->index(row, column), QItemSelectionModel::NoUpdate);
}

bool CGridListCtrlEx::IsRowSelected(int row) const {
  if (selectionModel() == nullptr) return false;
  for (const QItemSelectionRange& range : selectionModel()->selection())
    if (row >= range.top() && row <= range.bottom()) return true;
  return false;
}

void CGridListCtrlEx::SelectRow(int row, bool select) {
  if (row < 0 || row >= GetItemCount() || GetColumnCount() == 0) return;
  selectionModel()->select(
      model_->index(row, 0),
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
  int next = 0;
  for (const auto& [top, bottom] : spans)
    for (int row = std::max(top, next); row <= bottom; ++row) rows.push_back(row), next = row + 1;
  return rows;
}

int CGridListCtrlEx::GetSelectedCount() const {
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
  if (row < 0 || row >= GetItemCount()) return;
  viewport()->update(QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
}

// --- Columns and traits

int CGridListCtrlEx::InsertColumn(int position, const QString& heading, int format, int width, int subItem) {
  const int column = model_->InsertColumn(position, GridModel::Column{heading, format, width, subItem});
  if (column < 0) return -1;
  if (width >= 0) header_->resizeSection(column, width);
  ApplyColumnVisibility(column);
  return column;
}

bool CGridListCtrlEx::DeleteColumn(int column) { return model_->DeleteColumn(column); }

int CGridListCtrlEx::GetColumnFormat(int column) const {
  const GridModel::Column* found = model_->ColumnAt(column);
  return found != nullptr ? found->format : LVCFMT_LEFT;
}

void CGridListCtrlEx::ApplyColumnVisibility(int column) {
  CGridColumnTrait* trait = column < GetColumnTraitCount() ? ColumnTraitAt(column) : nullptr;
  setColumnHidden(column, trait != nullptr && !trait->GetColumnState().visible);
}

void CGridListCtrlEx::OnInsertColumn(int first, int last) {
  for (int column = first; column <= last; ++column)
    if (GetColumnTraitCount() < GetColumnCount()) InsertColumnTraitAt(column, new CGridColumnTraitText);
}

void CGridListCtrlEx::OnDeleteColumn(int first, int last) {
  for (int column = last; column >= first; --column)
    if (column < GetColumnTraitCount()) DeleteColumnTrait(column);
  if (focusColumn_ >= GetColumnCount()) focusColumn_ = -1;
}

int CGridListCtrlEx::InsertTraitColumn(int position, const QString& heading, int format, int width,
                                       int subItem, CGridColumnTrait* trait) {
  if (trait != nullptr) {
    if (trait->GetColumnState().alwaysHidden) {
      trait->GetColumnState().visible = false;
      width = 0;
    }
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

int CGridListCtrlEx::InsertBlankFirstColumn() {
  auto* trait = new CGridColumnTrait;
  trait->GetColumnState().alwaysHidden = true;
  return InsertTraitColumn(0, QString(), LVCFMT_LEFT, -1, -1, trait);
}

void CGridListCtrlEx::InsertColumnTraitAt(int column, CGridColumnTrait* trait) {
  column = std::clamp(column, 0, GetColumnTraitCount());
  columnTraits_.insert(columnTraits_.begin() + column, trait);
}

void CGridListCtrlEx::DeleteColumnTrait(int column) {
  if (column < 0 || column >= GetColumnTraitCount()) return;
  delete columnTraits_[static_cast<size_t>(column)];
  columnTraits_.erase(columnTraits_.begin() + column);
}

CGridColumnTrait* CGridListCtrlEx::ColumnTraitAt(int column) const {
  Q_ASSERT(column >= 0 && column < GetColumnTraitCount());
  return columnTraits_.at(static_cast<size_t>(column));
}

CGridColumnTrait* CGridListCtrlEx::CellTraitAt(int, int column) const {
  if (column < 0 || column >= GetColumnTraitCount()) return nullptr;
  return ColumnTraitAt(column);
}

int CGridListCtrlEx::GetColumnTraitCount() const { return static_cast<int>(columnTraits_.size()); }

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
    bar->setValue(bar->value() + std::min(left, right - width));
  }
  return true;
}

void CGridListCtrlEx::AutoSizeColumn(int column, bool onlyHeader) {
  const int first = column < 0 ? 0 : column;
  const int last = column < 0 ? GetColumnCount() - 1 : std::min(column, GetColumnCount() - 1);
  // Owner-data lists may hold millions of rows: their cells are measured in
  // the rows on screen, never by a walk over every row.
  int top = 0, bottom = GetItemCount() - 1;
  if (IsOwnerData()) {
    top = std::max(0, rowAt(0));
    const int lastShown = rowAt(viewport()->height() - 1);
    bottom = lastShown < 0 ? GetItemCount() - 1 : lastShown;
  }
  const QFontMetrics cells(GetBaseFont());
  const QFontMetrics headings(header_->font());
  for (int at = first; at <= last; ++at) {
    if (!IsColumnVisible(at) || !IsColumnResizable(at)) continue;
    int width = headings.horizontalAdvance(GetColumnHeading(at)) + 2 * 10;
    if (!onlyHeader) {
      for (int row = top; row <= bottom; ++row) {
        int cell = cells.horizontalAdvance(GetItemText(row, at)) + 2 * kTextInset + 2;
        QRect label, bounds;
        if (GetCellRect(row, at, LVIR_LABEL, label) && GetCellRect(row, at, LVIR_BOUNDS, bounds))
          cell += label.left() - bounds.left();
        width = std::max(width, cell);
      }
    }
    const CGridColumnTrait::ColumnState& state = ColumnTraitAt(at)->GetColumnState();
    if (state.minimumWidth >= 0) width = std::max(width, state.minimumWidth);
    if (state.maximumWidth >= 0) width = std::min(width, state.maximumWidth);
    header_->resizeSection(at, width);
  }
}

// --- Column helpers

QString CGridListCtrlEx::GetColumnHeading(int column) const {
  const GridModel::Column* found = model_->ColumnAt(column);
  return found != nullptr ? found->heading.left(255) : QString();
}

int CGridListCtrlEx::GetSubItemImage(int row, int column) const { return model_->CellImage(row, column); }

bool CGridListCtrlEx::SetSubItemImage(int row, int column, int image) {
  return model_->SetCellImage(row, column, image);
}

QRect CGridListCtrlEx::GetStateIconRect(int row) const {
  if (!checkBoxes_ || row < 0 || row >= GetItemCount() || GetColumnCount() == 0 || isColumnHidden(0))
    return QRect();
  const int top = rowViewportPosition(row);
  const int left = columnViewportPosition(0);
  return QRect(left + kImageGap, top + (rowHeight(row) - kCheckImageSize) / 2, kCheckImageSize,
               kCheckImageSize);
}

bool CGridListCtrlEx::GetCellRect(int row, int column, int kind, QRect& rect) const {
  if (row < 0 || row >= GetItemCount() || column < 0 || column >= GetColumnCount()) return false;
  const QRect bounds(columnViewportPosition(column), rowViewportPosition(row),
                     isColumnHidden(column) ? 0 : columnWidth(column), rowHeight(row));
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
  rect = QRect(QPoint(std::min(x, bounds.right() + 1), bounds.top()), bounds.bottomRight());
  return true;
}

uint32_t CGridListCtrlEx::CellHitTest(QPoint point, int& row, int& column) const {
  row = -1;
  column = columnAt(point.x());
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return LVHT_NOWHERE;
  row = index.row();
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

// --- Editing

int CGridListCtrlEx::OnClickEditStart(int row, int column, QPoint point, bool doubleClick) {
  if (clickModifiers_ & (Qt::ControlModifier | Qt::ShiftModifier)) return 0;
  CGridColumnTrait* trait = CellTraitAt(row, column);
  if (trait == nullptr || trait->IsCellReadOnly(*this, row, column, point)) return 0;
  return trait->OnClickEditStart(*this, row, column, point, doubleClick);
}

QWidget* CGridListCtrlEx::BeginCellEdit(int row, int column, QPoint point) {
  if (row < 0 || column < 0 || row >= GetItemCount() || column >= GetColumnCount()) return nullptr;
  // At most one editor: one still open ends (accepting its text) first.
  if (auto* open = qobject_cast<CGridEditorText*>(cellEditor_.data())) open->EndEdit(true);
  QWidget* editor = CreateCellEditor(row, column, point);
  cellEditor_ = editor;
  if (editor == nullptr) return nullptr;
  GridDisplayInfo info;
  info.row = row;
  info.column = column;
  info.mask = LVIF_PARAM;
  info.itemData = GetItemData(row);
  if (OnBeginLabelEdit(info)) {
    EndCellEdit(row, column, nullptr, nullptr);
    if (auto* text = qobject_cast<CGridEditorText*>(editor)) {
      text->Discard();
    } else {
      editor->hide();
      editor->deleteLater();
    }
    cellEditor_ = nullptr;
    return nullptr;
  }
  editor->show();
  editor->setFocus(Qt::OtherFocusReason);
  return editor;
}

QWidget* CGridListCtrlEx::EditCell(int row, int column) { return BeginCellEdit(row, column, QPoint(-1, -1)); }

QWidget* CGridListCtrlEx::CreateCellEditor(int row, int column, QPoint point) {
  CGridColumnTrait* trait = CellTraitAt(row, column);
  if (trait == nullptr || trait->IsCellReadOnly(*this, row, column, point)) return nullptr;
  return trait->CreateEditorAt(*this, row, column, point);
}

QWidget* CGridListCtrlEx::CreateCellEditorNoPoint(int row, int column) {
  return CreateCellEditor(row, column, QPoint(-1, -1));
}

bool CGridListCtrlEx::EndCellEdit(int row, int column, QWidget*, GridDisplayInfo* info) {
  if (CGridColumnTrait* trait = CellTraitAt(row, column)) trait->OnEditEnd();
  if (info == nullptr) return false;
  return (info->mask & LVIF_TEXT) != 0 || ((info->mask & LVIF_IMAGE) != 0 && info->image != -1);
}

bool CGridListCtrlEx::OnBeginLabelEdit(GridDisplayInfo& info) {
  // The list's own label editing (no grid editor) is always refused.
  if (cellEditor_ == nullptr) return true;
  const bool cancel = owner_ != nullptr && owner_->OnBeginLabelEdit(*this, info);
  emit beginLabelEdit(info, cancel);
  return cancel;
}

bool CGridListCtrlEx::OnEndLabelEdit(GridDisplayInfo& info, bool editorHadFocus) {
  bool stored = false;
  if (info.row != -1 && info.column != -1 && EndCellEdit(info.row, info.column, cellEditor_, &info)) {
    stored = true;
    if (!IsOwnerData()) {
      if ((info.mask & LVIF_TEXT) && !model_->TextIsCallback(info.row, info.column))
        model_->SetCellText(info.row, info.column, info.text);
      if ((info.mask & LVIF_IMAGE) && info.image != -1 && !model_->ImageIsCallback(info.row, info.column))
        SetSubItemImage(info.row, info.column, info.image);
    }
  }
  if (editorHadFocus) setFocus(Qt::OtherFocusReason);
  return stored;
}

void CGridListCtrlEx::SendEndLabelEdit(GridDisplayInfo info, bool editorHadFocus) {
  OnEndLabelEdit(info, editorHadFocus);
  if (auto* editor = qobject_cast<CGridEditorText*>(cellEditor_.data());
      editor != nullptr && editor->HasEnded())
    cellEditor_ = nullptr;
  if (owner_ != nullptr) owner_->OnEndLabelEdit(*this, info);
  emit endLabelEdit(info);
}

// --- Display callbacks

bool CGridListCtrlEx::QueryCellText(int, int, QString&) { return false; }
bool CGridListCtrlEx::QueryCellImage(int, int, int&) { return false; }
bool CGridListCtrlEx::QueryCellColors(int, int, Colorref&, Colorref&) { return false; }
bool CGridListCtrlEx::QueryCellFont(int, int, QFont&) { return false; }
bool CGridListCtrlEx::QueryRowFont(int, QFont&) { return false; }

bool CGridListCtrlEx::QueryCellColorsForDraw(GridDrawInfo& info) {
  Colorref text = info.textColour, back = info.backColour;
  if (!QueryCellColors(info.row, info.column, text, back)) return false;
  info.textColour = text;
  info.backColour = back;
  return true;
}

bool CGridListCtrlEx::QueryCellFontForDraw(const GridDrawInfo& info, QFont& font) {
  return QueryCellFont(info.row, info.column, font);
}

bool CGridListCtrlEx::QueryRowColors(int, Colorref& text, Colorref& back) {
  text = Rgb(0, 0, 0);
  back = kSkinBackground;
  return true;
}

bool CGridListCtrlEx::GetOwnerDataCheck(int) { return false; }

void CGridListCtrlEx::SetOwnerDataCheck(int, bool) { viewport()->update(); }

void CGridListCtrlEx::OnGetCellDisplayInfo(GridDisplayInfo& info) {
  if (info.mask & LVIF_TEXT) {
    QString text;
    if (QueryCellText(info.row, info.column, text)) info.text = text;
  }
  if (info.mask & LVIF_IMAGE) {
    int image = -1;
    info.image = QueryCellImage(info.row, info.column, image) ? image : -1;
  }
}

void CGridListCtrlEx::OnGetDispInfo(GridDisplayInfo& info) {
  if (info.row < 0 || info.row >= GetItemCount() || info.column < 0 || info.column >= GetColumnCount())
    return;
  if (IsOwnerData() && checkBoxes_ && info.column == 0 && (info.mask & LVIF_IMAGE)) {
    info.mask |= LVIF_STATE;
    info.stateImage = GetOwnerDataCheck(info.row) ? 2 : 1;
  }
  OnGetCellDisplayInfo(info);
}

void CGridListCtrlEx::CellDisplayInfo(GridDisplayInfo& info) const {
  const_cast<CGridListCtrlEx*>(this)->OnGetDispInfo(info);
}

void CGridListCtrlEx::OnItemChanged(const GridDisplayInfo& info) {
  if (IsOwnerData() && checkBoxes_ && info.column == 0 && (info.mask & LVIF_STATE)) {
    if (info.stateImage == 1) SetOwnerDataCheck(info.row, false);
    if (info.stateImage == 2) SetOwnerDataCheck(info.row, true);
  }
  if (owner_ != nullptr) owner_->OnItemChanged(*this, info);
  emit itemChanged(info);
}

void CGridListCtrlEx::OnRowCustomDraw(GridDrawInfo& info) {
  if (rowTrait_ != nullptr) rowTrait_->OnCustomDraw(*this, info);
}

void CGridListCtrlEx::OnCellCustomDraw(GridDrawInfo& info) {
  if (IsColumnVisible(info.column)) ColumnTraitAt(info.column)->OnCustomDraw(*this, info);
}

// --- Painting

void CGridListCtrlEx::PaintCell(QPainter& painter, const QRect& rect, int row, int column, bool selected) {
  if (!IsColumnVisible(column)) return;
  GridDrawInfo info;
  info.row = row;
  info.rect = rect;
  info.selected = selected;
  info.focused = row == GetFocusedRow();
  info.textColour = Rgb(0, 0, 0);
  info.backColour = background_;
  info.font = GetBaseFont();
  info.stage = kItemPrePaint;
  OnRowCustomDraw(info);
  info.stage = kSubItemPrePaint;
  info.column = column;
  OnRowCustomDraw(info);
  OnCellCustomDraw(info);

  Colorref text = info.textColour, back = info.backColour;
  if (info.selected) {
    if (hasFocus() || (cellEditor_ != nullptr && cellEditor_->hasFocus())) {
      text = Rgb(255, 255, 255);
      back = kFocusSelection;
    } else {
      back = kIdleSelection;
    }
  }
  painter.fillRect(rect, ToQColor(back));
  if (column == 0 && checkBoxes_) {
    const int state = IsOwnerData() ? (GetOwnerDataCheck(row) ? 2 : 1) : model_->RowAt(row)->stateImage;
    if (state > 0) {
      if (defaultStates_.empty() || stateImages_ != nullptr) defaultStates_ = CheckBoxImages();
      if (static_cast<size_t>(state) <= defaultStates_.size()) {
        const QRect box = GetStateIconRect(row);
        painter.drawPixmap(QPoint(box.left(), rect.top() + (rect.height() - kCheckImageSize) / 2),
                           defaultStates_[static_cast<size_t>(state - 1)]);
      }
    }
  }
  QRect label;
  if (!GetCellRect(row, column, LVIR_LABEL, label)) return;
  label.moveTop(rect.top());
  QRect icon;
  if (GetCellRect(row, column, LVIR_ICON, icon)) {
    const int image = GetSubItemImage(row, column);
    if (smallImages_ != nullptr && image >= 0 && static_cast<size_t>(image) < smallImages_->size())
      painter.drawPixmap(QPoint(icon.left(), rect.top() + (rect.height() - icon.height()) / 2),
                         (*smallImages_)[static_cast<size_t>(image)]);
  }
  const QString cellText = GetItemText(row, column);
  if (cellText.isEmpty()) return;
  const int format = GetColumnFormat(column) & LVCFMT_JUSTIFYMASK;
  const uint32_t align = format == LVCFMT_RIGHT ? DT_RIGHT : format == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
  painter.setFont(info.font);
  painter.setPen(ToQColor(text));
  DrawFormattedText(painter, cellText, label.adjusted(kTextInset, 0, -kTextInset, 0),
                    align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void CGridListCtrlEx::PaintFocus(QPainter& painter) {
  const int row = GetFocusedRow();
  if (row < 0 || row >= GetItemCount()) return;
  GridDrawInfo info;
  info.row = row;
  info.rect = QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
  if (!info.rect.intersects(viewport()->rect())) return;
  info.selected = IsRowSelected(row);
  info.focused = true;
  info.textColour = Rgb(0, 0, 0);
  info.backColour = background_;
  info.font = GetBaseFont();
  info.stage = kItemPrePaint;
  OnRowCustomDraw(info);
  info.stage = kItemPostPaint;
  info.painter = &painter;
  OnRowCustomDraw(info);
  // Without a focus cell the focused row is outlined while the grid has the
  // focus, as the list itself does.
  if (focusColumn_ < 0 && !gridLines_ && hasFocus()) {
    int right = 0;
    for (int column = 0; column < GetColumnCount(); ++column)
      if (!isColumnHidden(column))
        right = std::max(right, columnViewportPosition(column) + columnWidth(column));
    DrawGridFocusRect(painter, QRect(0, info.rect.top(), right, info.rect.height()),
                      info.selected ? kFocusSelection : info.backColour);
  }
}

void CGridListCtrlEx::paintEvent(QPaintEvent* event) {
  if (GetItemCount() == 0 && !emptyText_.isEmpty()) {
    emptyTextShown_ = true;
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), ToQColor(background_));
    painter.setFont(GetBaseFont());
    painter.setPen(Qt::black);
    DrawFormattedText(painter, emptyText_, viewport()->rect(),
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_WORDBREAK | DT_NOCLIP | DT_NOPREFIX);
    return;
  }
  if (emptyTextShown_ && GetItemCount() > 0) {
    // The text's place may lie outside the rows' update: all of it again.
    emptyTextShown_ = false;
    if (!event->rect().contains(viewport()->rect())) viewport()->update();
  }
  QTableView::paintEvent(event);
  QPainter painter(viewport());
  PaintFocus(painter);
}

// --- Mouse

bool CGridListCtrlEx::IsSecondPressOfDoubleClick(const QMouseEvent* event) {
  // Qt delivers a double click as a press followed by a double-click event;
  // the list sees only the double click, so that press is left out here.
  const QPoint point = event->position().toPoint();
  const QStyleHints* hints = QGuiApplication::styleHints();
  const bool second =
      havePress_ && event->button() == Qt::LeftButton &&
      event->timestamp() - lastPressTime_ < static_cast<ulong>(hints->mouseDoubleClickInterval()) &&
      std::abs(point.x() - lastPressPoint_.x()) <= hints->mouseDoubleClickDistance() &&
      std::abs(point.y() - lastPressPoint_.y()) <= hints->mouseDoubleClickDistance();
  havePress_ = !second && event->button() == Qt::LeftButton;
  lastPressTime_ = event->timestamp();
  lastPressPoint_ = point;
  return second;
}

void CGridListCtrlEx::mousePressEvent(QMouseEvent* event) {
  skipRelease_ = false;
  if (IsSecondPressOfDoubleClick(event)) {
    skipRelease_ = true;
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    OnLButtonDown(event);
  } else if (event->button() == Qt::RightButton) {
    OnRButtonDown(event);
  } else {
    QTableView::mousePressEvent(event);
  }
}

void CGridListCtrlEx::OnLButtonDown(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  int row = -1, column = -1;
  const uint32_t flags = CellHitTest(point, row, column);
  if (row < 0) {
    QTableView::mousePressEvent(event);
    return;
  }
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  clickModifiers_ = event->modifiers();
  const int start = OnClickEditStart(row, column, point, false);
  clickModifiers_ = Qt::NoModifier;
  if (start != 2) {
    SetFocusCell(column, false);
    if (flags == LVHT_ONITEMSTATEICON) {
      // The check box toggles; the selection stays as it is.
      ToggleCheck(row);
      SetFocusedRow(row);
      skipRelease_ = true;
    } else {
      QTableView::mousePressEvent(event);
    }
    if (focusColumn_ != column) {
      SetFocusCell(column, true);
      return;
    }
    SetFocusCell(column, true);
  } else {
    skipRelease_ = true;
  }
  if (start == 1 || start == 2) BeginCellEdit(row, column, point);
}

void CGridListCtrlEx::mouseReleaseEvent(QMouseEvent* event) {
  const bool skip = skipRelease_;
  skipRelease_ = false;
  int row = -1, column = -1;
  CellHitTest(event->position().toPoint(), row, column);
  if (!skip) QTableView::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) OnClick(row, column);
}

void CGridListCtrlEx::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    OnLButtonDblClk(event);
  } else {
    event->accept();
  }
}

void CGridListCtrlEx::OnLButtonDblClk(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  int row = -1, column = -1;
  CellHitTest(point, row, column);
  if (row < 0) return;
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  clickModifiers_ = event->modifiers();
  const int start = OnClickEditStart(row, column, point, true);
  clickModifiers_ = Qt::NoModifier;
  // The press before this event already selected the row; the default
  // processing left is the double-click notification.
  if (start != 2) emit doubleClicked(model_->index(row, column));
  if (start == 1 || start == 2) BeginCellEdit(row, column, point);
  OnDblClick(row, column);
}

void CGridListCtrlEx::OnRButtonDown(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  int row = -1, column = -1;
  CellHitTest(event->position().toPoint(), row, column);
  if (row >= 0) SetFocusCell(column, false);
  QTableView::mousePressEvent(event);
}

void CGridListCtrlEx::OnClick(int row, int column) { emit itemClick(row, column); }

void CGridListCtrlEx::OnDblClick(int row, int column) { emit itemDoubleClick(row, column); }

// --- Keyboard

void CGridListCtrlEx::keyPressEvent(QKeyEvent* event) { OnKeyDown(event); }

void CGridListCtrlEx::OnKeyDown(QKeyEvent* event) {
  const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
  switch (event->key()) {
    case Qt::Key_Space:
      if (ctrl) break;
      if (checkBoxes_) {
        const int row = GetFocusedRow();
        if (row >= 0) ToggleCheck(row);
        event->accept();
        return;
      }
      if (GetFocusedRow() >= 0 && focusColumn_ >= 0) {
        QRect icon;
        if (GetCellRect(GetFocusedRow(), focusColumn_, LVIR_ICON, icon))
          BeginCellEdit(GetFocusedRow(), focusColumn_, icon.topLeft());
      }
      break;
    case Qt::Key_Left:
      MoveFocusCell(false);
      event->accept();
      return;
    case Qt::Key_Right:
      MoveFocusCell(true);
      event->accept();
      return;
    case Qt::Key_A:
      if (!ctrl) break;
      if (!IsSingleSelection()) selectAll();
      event->accept();
      return;
    case Qt::Key_C:
      if (!ctrl) break;
      CopyToClipboard();
      event->accept();
      return;
    case Qt::Key_Plus:
      if (!ctrl || !(event->modifiers() & Qt::KeypadModifier)) break;
      AutoSizeColumn(-1, false);
      event->accept();
      return;
    case Qt::Key_F2:
      EditCell(GetFocusedRow(), focusColumn_);
      event->accept();
      return;
    default:
      break;
  }
  QTableView::keyPressEvent(event);
}

QModelIndex CGridListCtrlEx::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // Home and End go to the first and last row, as in a list, not to the
  // first and last column of the row.
  const int rows = GetItemCount();
  if ((action == MoveHome || action == MoveEnd) && rows > 0 && GetColumnCount() > 0) {
    const int column = std::max(0, currentIndex().column());
    return model_->index(action == MoveHome ? 0 : rows - 1, column);
  }
  return QTableView::moveCursor(action, modifiers);
}

void CGridListCtrlEx::keyboardSearch(const QString&) {
  // Qt's search would read a cell of every row; the grid's own type-ahead
  // search (OnChar) asks only as many rows as it needs.
}

// --- Menus

void CGridListCtrlEx::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  OnContextMenu(event->reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1) : event->globalPos());
}

void CGridListCtrlEx::OnContextMenu(QPoint screenPoint) {
  setFocus(Qt::OtherFocusReason);
  if (screenPoint == QPoint(-1, -1)) {
    OnKeyboardContextMenu();
    return;
  }
  SetFocusCell(focusColumn_, true);
  const QPoint inHeader = header_->mapFromGlobal(screenPoint);
  if (header_->isVisible() && header_->rect().contains(inHeader)) {
    OnHeaderContextMenu(screenPoint, header_->logicalIndexAt(inHeader));
    return;
  }
  int row = -1, column = -1;
  const uint32_t flags = CellHitTest(viewport()->mapFromGlobal(screenPoint), row, column);
  if (flags == LVHT_ONITEMSTATEICON) return;
  if (row < 0) {
    OnListContextMenu(screenPoint);
  } else {
    OnCellContextMenu(screenPoint, row, column);
  }
}

void CGridListCtrlEx::OnKeyboardContextMenu() {
  const int row = GetFocusedRow();
  if (row < 0) {
    OnListContextMenu(mapToGlobal(QPoint(0, 0)));
    return;
  }
  QRect rect;
  if (focusColumn_ < 0 || !GetCellRect(row, focusColumn_, LVIR_BOUNDS, rect))
    rect = QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
  rect.moveTopLeft(viewport()->mapToGlobal(rect.topLeft()));
  const int halfHeight = rect.height() / 2, halfWidth = rect.width() / 2;
  OnCellContextMenu(QPoint(rect.left() + std::min(halfHeight, halfWidth), rect.top() + halfHeight), row,
                    focusColumn_);
}

void CGridListCtrlEx::OnListContextMenu(QPoint screenPoint) { emit listContextMenu(screenPoint); }

void CGridListCtrlEx::OnCellContextMenu(QPoint screenPoint, int row, int column) {
  emit cellContextMenu(screenPoint, row, column);
}

void CGridListCtrlEx::OnHeaderContextMenu(QPoint screenPoint, int column) {
  emit headerContextMenu(screenPoint, column);
}

// --- Copying

void CGridListCtrlEx::CopyToClipboard() {
  const std::vector<int> rows = GetSelectedRows();
  if (rows.empty()) return;
  QString text;
  if (rows.size() == 1 && focusColumn_ >= 0) {
    text = GetItemText(rows.front(), focusColumn_);
  } else {
    auto rowText = [this](int row) {
      QString line;
      for (int visual = 0; visual < header_->count(); ++visual) {
        const int column = header_->logicalIndex(visual);
        if (!IsColumnVisible(column)) continue;
        const QString cell = row < 0 ? GetColumnHeading(column) : GetItemText(row, column);
        if (!line.isEmpty()) line += u'\t';
        line += cell;
      }
      return line;
    };
    text = rowText(-1);
    for (const int row : rows) {
      if (!text.isEmpty()) text += QStringLiteral("\r\n");
      text += rowText(row);
    }
  }
  QApplication::clipboard()->setText(text);
}

// --- Focus and life cycle

void CGridListCtrlEx::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  OnKillFocus();
}

void CGridListCtrlEx::OnKillFocus() { StoreStateOnKillFocus(); }

void CGridListCtrlEx::StoreStateOnKillFocus() {
  // No column state store is attached to the grid itself; the column
  // chooser's store saves here when one is.
}

}  // namespace qx
