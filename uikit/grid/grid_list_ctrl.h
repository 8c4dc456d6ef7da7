// CGridListCtrlEx: the program's report list. A QTableView over GridModel
// with one column trait per column and a row trait, a focus cell (one column
// of the focused row, -1 = the whole row) moved by Left and Right, cells
// edited in place under the owner's control (begin-edit may be refused; the
// end-edit value is offered to EndCellEdit, which decides whether it is
// stored), a centred text while it has no rows, and rows whose height comes
// from the font scaled by a factor while the header, editors and cell text
// keep the unscaled font.
//
// Rows come in the list control's two ways (see GridModel): stored, or owner
// data, where only a count is kept and every cell is asked through
// QueryCellText / QueryCellImage when it is painted, so 10^6 rows cost what
// the view keeps and nothing per row. There is no widget, item object or
// persistent index per row; one delegate paints every cell; at most one
// editor exists at a time.
//
// Derived classes override the virtual operations by name. (The list
// control's derived classes override by slot order; our source-level classes
// have no binary layout to keep, so that order means nothing here.)
//
// Sorting, type-ahead search, copying, tooltips, the column menu and saved
// column state, groups and drag and drop build on the seams left here:
// CopyToClipboard, AutoSizeColumn, OnHeaderContextMenu, StoreStateOnKillFocus
// and the traits' CompareItems.
//
// GUI thread only.
#pragma once

#include <QPointer>
#include <QTableView>
#include <functional>
#include <memory>
#include <vector>

#include "uikit/grid/grid_column_state_store.h"
#include "uikit/grid/grid_column_trait.h"
#include "uikit/grid/grid_model.h"
#include "uikit/grid/grid_row_trait.h"
#include "uikit/grid/grid_types.h"

class QHeaderView;
class QMenu;
class QMimeData;
class QTimer;

namespace qx {

class CGridListCtrlEx;
class CSkinHeaderCtrl;

// The grid's owner: the parent of the list control, which sees the
// label-edit notifications. Every call comes after the grid's own handling.
class CGridOwner {
 public:
  virtual ~CGridOwner() = default;
  // A cell edit is about to begin (mask LVIF_PARAM: row, column, item data).
  // True cancels it.
  virtual bool OnBeginLabelEdit(CGridListCtrlEx& grid, const GridDisplayInfo& info);
  // A cell edit ended, after the grid's EndCellEdit (with whatever value an
  // override of it cleared).
  virtual void OnEndLabelEdit(CGridListCtrlEx& grid, const GridDisplayInfo& info);
  // A row's check state changed (mask LVIF_STATE, stateImage 1 or 2).
  virtual void OnItemChanged(CGridListCtrlEx& grid, const GridDisplayInfo& info);
};

class CGridListCtrlEx : public QTableView, private GridCellSource {
  Q_OBJECT

 public:
  static constexpr int kCheckImageSize = 16;
  static constexpr int kTextInset = 4;  // between a label's edge and its text

  explicit CGridListCtrlEx(QWidget* parent = nullptr);
  ~CGridListCtrlEx() override;

  // --- The list control's styles (set before rows are added).
  void SetOwnerData(bool ownerData);
  bool IsOwnerData() const { return model_->IsOwnerData(); }
  void SetSingleSelection(bool single);
  bool IsSingleSelection() const;
  void SetCheckBoxes(bool checkBoxes);
  bool HasCheckBoxes() const { return checkBoxes_; }
  void SetGridLines(bool gridLines);
  bool HasGridLines() const { return gridLines_; }
  void SetBkColor(Colorref colour);
  Colorref GetBkColor() const { return background_; }
  // The small image list (cell images) and the state image list (index 0
  // unchecked, 1 checked); null when there is none.
  void SetImageList(GridImageList images);
  GridImageList GetImageList() const { return smallImages_; }
  void SetStateImageList(GridImageList images);
  GridImageList GetStateImageList() const { return stateImages_; }
  // The state images the grid draws: its state image list, else the skin's
  // check boxes (437 unchecked, 436 checked at (1, 1) of a 16 x 16 cell).
  GridImages CheckBoxImages() const;
  void SetOwner(CGridOwner* owner) { owner_ = owner; }
  CGridOwner* GetOwner() const { return owner_; }
  void SetEmptyText(const QString& text) {
    emptyText_ = text;
    viewport()->update();
  }
  QString GetEmptyText() const { return emptyText_; }

  // --- Rows.
  GridModel* Model() const { return model_; }
  int GetItemCount() const { return model_->RowCount(); }
  int InsertItem(int row, const QString& text, int image = -1, qintptr itemData = 0);
  bool DeleteItem(int row);
  void DeleteAllItems();
  // Owner data: the number of rows, announced as one insertion or removal.
  void SetItemCount(int count);
  bool SetItemText(int row, int column, const QString& text);
  QString GetItemText(int row, int column) const;
  bool SetItemData(int row, qintptr data);
  qintptr GetItemData(int row) const;
  // Check boxes of stored rows (owner data: GetOwnerDataCheck).
  bool GetCheck(int row) const;
  bool SetCheck(int row, bool checked);
  int GetFocusedRow() const;
  void SetFocusedRow(int row);
  bool IsRowSelected(int row) const;
  void SelectRow(int row, bool select);
  // The selected rows in order (a walk of the selection's ranges).
  std::vector<int> GetSelectedRows() const;
  int GetSelectedCount() const;
  int GetColumnCount() const { return model_->ColumnCount(); }
  // The list control's own column insertion and deletion: a column inserted
  // without a trait gets a CGridColumnTraitText (OnInsertColumn).
  int InsertColumn(int position, const QString& heading, int format = LVCFMT_LEFT, int width = -1,
                   int subItem = -1);
  bool DeleteColumn(int column);
  int GetColumnFormat(int column) const;
  int GetRowHeight() const;

  // --- Set-up and fonts.
  virtual void InitGrid();
  virtual QFont GetBaseFont() const;
  QFont GetRowFont() const { return rowFont_; }
  virtual void SetRowHeightFactor(double factor);
  double GetRowHeightFactor() const { return rowHeightFactor_; }
  virtual CGridRowTrait* GetRowTrait();
  virtual void SetRowTrait(CGridRowTrait* trait);  // the grid owns it

  // --- Columns and traits.
  virtual int InsertTraitColumn(int position, const QString& heading, int format, int width, int subItem,
                                CGridColumnTrait* trait);
  virtual int InsertBlankFirstColumn();
  virtual void InsertColumnTraitAt(int column, CGridColumnTrait* trait);
  virtual void DeleteColumnTrait(int column);
  virtual CGridColumnTrait* ColumnTraitAt(int column) const;
  virtual CGridColumnTrait* CellTraitAt(int row, int column) const;
  virtual int GetColumnTraitCount() const;
  virtual int GetFirstVisibleColumn();
  virtual bool IsColumnVisible(int column);
  virtual bool IsColumnResizable(int column);
  virtual bool IsColumnAlwaysVisible(int column);
  virtual bool IsColumnAlwaysHidden(int column);
  // Scrolls horizontally until the column is in view.
  virtual bool EnsureColumnVisible(int column, bool partialOk);
  // Fits a column (-1: every one) to its cells, and to its heading with
  // includeHeading. Owner-data lists measure the rows on screen.
  virtual void AutoSizeColumn(int column = -1, bool includeHeading = false);
  // Hides a column (it keeps its width and place and moves to the front of
  // the display order) or shows it again where it was; false when its
  // state forbids it.
  virtual bool ShowColumn(int column, bool show);
  // The width guard every width change goes through: refused (false) for a
  // fixed column, or a non-zero width for a hidden one.
  virtual bool OnSetColumnWidth(int column, int width);
  // A width within the column's minimum and maximum.
  int ClampColumnWidth(int column, int width);
  // The header's context menu (the column chooser), built without showing
  // it; each action's data is its id (1 column item, 2 list item, 3 reset,
  // 4 + column, then the profiles from column count + 5).
  virtual QMenu* CreateHeaderMenu(int column, QWidget* parent);
  virtual void RunHeaderMenuItem(int id, int column);
  virtual bool GetHeaderMenuColumnItem(int column, QString& text);
  virtual void OnHeaderMenuColumnItem(int column);
  virtual bool GetHeaderMenuListItem(QString& text);
  virtual void OnHeaderMenuListItem();
  virtual bool GetResetColumnsText(QString& text);
  virtual void ResetColumnState();
  // The active profile's name; the names and the submenu's title with a store.
  virtual QString GetColumnProfiles(QStringList& names, QString& title);
  virtual void SwitchColumnProfile(const QString& name);
  // The column state store (owned when `owns`): without defaults in it the
  // present layout becomes them; then the layout is loaded from it.
  virtual void SetColumnStateStore(CGridColumnStateStore* store, bool owns);
  CGridColumnStateStore* GetColumnStateStore() const { return store_; }
  virtual void LoadColumnState(CGridColumnStateStore& store);
  virtual void SaveColumnState(CGridColumnStateStore& store);
  virtual void LoadColumnWidth(int index, int column, CGridColumnStateStore& store);
  virtual void SaveColumnWidth(int index, int column, CGridColumnStateStore& store);
  virtual void StoreStateAfterShow();
  virtual void StoreStateAfterResize();
  // Header handlers.
  virtual void OnHeaderDividerDblClick(int column);
  virtual void OnHeaderEndTrack(int column);
  virtual void OnHeaderEndDrag(int column, int oldPosition, int newPosition);

  // --- Column helpers.
  QString GetColumnHeading(int column) const;
  int GetSubItemImage(int row, int column) const;
  bool SetSubItemImage(int row, int column, int image);
  // The hit flags at a viewport point, with the row (-1 unless on a row) and
  // the column under it.
  uint32_t CellHitTest(QPoint point, int& row, int& column) const;
  // A cell's bounds, icon or label in the viewport (LVIR_*); false when the
  // cell or the asked part does not exist.
  bool GetCellRect(int row, int column, int kind, QRect& rect) const;
  // The check box of column 0 with check boxes, else an empty rectangle.
  QRect GetStateIconRect(int row) const;

  // --- Focus cell.
  int GetFocusCell() const { return focusColumn_; }
  virtual void SetFocusCell(int column, bool redraw = false);
  virtual void MoveFocusCell(bool right);

  // --- Editing.
  virtual int OnClickEditStart(int row, int column, QPoint point, bool doubleClick);
  virtual QWidget* BeginCellEdit(int row, int column, QPoint point);
  virtual QWidget* EditCell(int row, int column);
  virtual QWidget* CreateCellEditor(int row, int column, QPoint point);
  virtual QWidget* CreateCellEditorNoPoint(int row, int column);
  // Whether the value of an ended edit is stored; `info` may be null (no
  // value at all). Owners validate values by overriding it.
  virtual bool EndCellEdit(int row, int column, QWidget* editor, GridDisplayInfo* info);
  // The end-edit notification, as an editor or an image click sends it.
  void SendEndLabelEdit(GridDisplayInfo info, bool editorHadFocus = false);
  QWidget* GetCellEditor() const { return cellEditor_; }

  // --- Display callbacks (override points; see the base answers).
  virtual bool QueryCellText(int row, int column, QString& text);
  virtual bool QueryCellImage(int row, int column, int& image);
  virtual bool QueryCellColors(int row, int column, Colorref& text, Colorref& back);
  virtual bool QueryCellColorsForDraw(GridDrawInfo& info);
  virtual bool QueryCellFont(int row, int column, QFont& font);
  virtual bool QueryCellFontForDraw(const GridDrawInfo& info, QFont& font);
  virtual bool QueryRowColors(int row, Colorref& text, Colorref& back);
  virtual bool QueryRowFont(int row, QFont& font);
  virtual bool GetOwnerDataCheck(int row);
  virtual void SetOwnerDataCheck(int row, bool checked);
  virtual void OnGetCellDisplayInfo(GridDisplayInfo& info);
  virtual void OnGetDispInfo(GridDisplayInfo& info);
  virtual void OnItemChanged(const GridDisplayInfo& info);
  // Paints one cell (the delegate's paint): the row trait's stages, then the
  // column trait's, then the cell with the colours and font they chose.
  virtual void OnCustomDraw(QPainter& painter, const QRect& rect, int row, int column, bool selected);
  virtual void OnRowCustomDraw(GridDrawInfo& info);
  // Paints one cell of a model row that shows no list row (a group's
  // header, subtitle or footer): the background; the group view paints the
  // rest across the row.
  virtual void OnCustomDrawGroupRow(QPainter& painter, const QRect& rect, int viewRow, int column);
  virtual void OnCellCustomDraw(GridDrawInfo& info);

  // --- Input and menus.
  virtual void OnLButtonDown(QMouseEvent* event);
  virtual void OnLButtonDblClk(QMouseEvent* event);
  virtual void OnRButtonDown(QMouseEvent* event);
  virtual void OnClick(int row, int column);
  virtual void OnDblClick(int row, int column);
  virtual void OnKeyDown(QKeyEvent* event);
  virtual void OnContextMenu(QPoint screenPoint);
  virtual void OnListContextMenu(QPoint screenPoint);
  virtual void OnCellContextMenu(QPoint screenPoint, int row, int column);
  virtual void OnKeyboardContextMenu();
  virtual void OnHeaderContextMenu(QPoint screenPoint, int column);
  virtual void CopyToClipboard();
  virtual void StoreStateOnKillFocus();

  // --- Sorting, type-ahead search, copying and tooltips.
  // Sorts stored rows by the column's trait (stable: equal rows keep their
  // order); false for owner data.
  virtual bool SortColumn(int column, bool ascending);
  // The header's sort indicator (kept by the skinned header, not drawn).
  virtual void SetSortArrow(int column, bool ascending);
  // A heading click: a sortable column sorts, the same one again reverses.
  virtual void OnColumnClick(int column);
  int GetSortColumn() const { return sortColumn_; }
  bool IsSortAscending() const { return sortAscending_; }
  // The first row from `startRow` on (wrapping) whose cell in `column`
  // starts with `text`, case-insensitively; -1 when none does.
  virtual int FindRowByPrefix(int column, int startRow, const QString& text);
  // A typed character: the type-ahead search in the focus column.
  virtual void OnChar(QChar character, Qt::KeyboardModifiers modifiers);
  // The list's own search of an owner-data list (column 0).
  virtual int OnFindItem(int start, const QString& text);
  virtual bool CopySelectionText(QString& text, bool withHeadings);
  // Row -1: the headings.
  virtual bool GetRowCopyText(int row, QString& text);
  virtual bool GetCellCopyText(int row, int column, QString& text);
  virtual void OnCopy();
  virtual bool QueryCellTooltip(int row, int column, QString& text);
  virtual bool AllowCellTooltip(QPoint point);
  // The tooltip for a viewport point: its text (at most 79 characters) and
  // the cell it belongs to; false when there is none.
  virtual bool OnToolNeedText(QPoint point, QString& text, QRect& cell);
  // The type-ahead search's clock, in seconds (tests put their own).
  std::function<int64_t()> secondsClock;
  int tooltipWidth = 32767;  // pixels; plain tooltips never wrap below it

  // --- Moving rows (dropped on the grid itself).
  // Moves the selected rows, together and in their order, to the drop row
  // (-1: the end); false for owner data, no selection, or one row dropped
  // on itself.
  virtual bool MoveSelectedRows(int dropRow);
  // The selection dropped at a viewport point of this grid.
  virtual bool OnDropSelf(QPoint point);
  // The text a drag out of the grid carries: the copy text without headings.
  virtual bool GetDragText(QString& text);

  // --- Drag and drop. A drag carries the selected rows as text only (no
  // file names or addresses); dropped back on the same grid it moves them.
  // Whether a drag began in this grid is the grid's own flag (a drop event's
  // source is not asked: synthesised and foreign drops have none).
  // Makes the grid a drop target (InitGrid calls it); true when it is one.
  virtual bool RegisterDropTarget();
  // Starts a drag of the selected rows from the grid (the pointer moved
  // with the left button down on a row): the focus cell is dropped for the
  // drag, and a drag that ends without effect gives the focused row back.
  virtual void OnBeginDrag();
  // Runs the drag loop with `data` and answers the effect of the drop
  // (Qt::IgnoreAction when nothing is selected or there is no text).
  virtual Qt::DropAction DoDragDrop(QMimeData* data, Qt::DropActions allowedEffects);
  // The drag entering or moving over the grid at a viewport point: a move
  // for a drag from this grid, refused (the "no drop" cursor) for anything
  // else. Near the top or the bottom the list scrolls one row every 100 ms
  // while the pointer stays in the band.
  virtual Qt::DropAction OnDragEnter(const QMimeData* data, QPoint point);
  virtual Qt::DropAction OnDragOver(const QMimeData* data, QPoint point);
  virtual void OnDragLeave();
  // The drop: OnDropSelf for a drag from this grid, else OnDropExternal.
  virtual bool OnDrop(const QMimeData* data, Qt::DropAction effect, QPoint point);
  // Foreign data is refused (false).
  virtual bool OnDropExternal(const QMimeData* data, Qt::DropAction effect, QPoint point);
  // The cursor of the drag: the window system's own (true).
  virtual bool GiveDragFeedback(Qt::DropAction effect);
  // Shows `row` as the drop target (-1: none).
  virtual void SetDropHighlight(int row);
  int GetDropHighlight() const { return dropRow_; }
  // One tick of the drag's auto-scroll: one row up or down while the last
  // drag point is in a band; false when nothing scrolled (the timer stops).
  bool DragScrollTick();
  bool IsDragFromSelf() const { return dragFromSelf_; }
  bool IsDragInside() const { return dragInside_; }

  // The label-edit notifications as the grid handles them.
  virtual bool OnBeginLabelEdit(GridDisplayInfo& info);
  virtual bool OnEndLabelEdit(GridDisplayInfo& info, bool editorHadFocus);

  static bool CheckOsVersion(int) { return true; }
  static bool HasCommonControls6() { return true; }

 signals:
  void beginLabelEdit(const qx::GridDisplayInfo& info, bool cancelled);
  void endLabelEdit(const qx::GridDisplayInfo& info);
  void itemChanged(const qx::GridDisplayInfo& info);
  void itemClick(int row, int column);
  void itemDoubleClick(int row, int column);
  void listContextMenu(QPoint screenPoint);
  void cellContextMenu(QPoint screenPoint, int row, int column);
  void headerContextMenu(QPoint screenPoint, int column);
  void columnClick(int column);

 protected:
  // Life cycle; OnCreate runs from the constructor (there is no separate
  // window creation), OnDestroy from the destructor.
  virtual void OnCreate();
  virtual void OnDestroy();
  virtual void OnSetFont();
  virtual void OnKillFocus();
  // A scroll bar was used: the grid takes the focus (an open editor ends).
  virtual void OnHScroll();
  virtual void OnVScroll();
  virtual void OnInsertColumn(int first, int last);
  virtual void OnDeleteColumn(int first, int last);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyboardSearch(const QString& search) override;
  bool viewportEvent(QEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  // Lays the rows out again; after rows were only added below the shown ones
  // (a scan appending found files), without repainting what is shown.
  void doItemsLayout() override;

 private:
  friend class GridDelegate;
  friend class CGridEditorText;
  // GridCellSource: owner-data cells and callback cells.
  void CellDisplayInfo(GridDisplayInfo& info) const override;
  // The row trait's post-paint of the focused row.
  void PaintFocus(QPainter& painter);
  void UpdateRowHeight();
  void ApplyColumnVisibility(int column);
  // A press that is the second of a double click (its DblClick follows).
  bool IsSecondPressOfDoubleClick(const QMouseEvent* event);
  void ToggleCheck(int row);
  // Keeps an open editor on its row when rows come or go above it; when its
  // row goes, the edit ends without a value.
  void RowsInsertedAt(int first, int last);
  void ConnectHeaderHandlers();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void RowsRemovedAt(int first, int last);
  void EditorRowsInserted(int first, int last);
  void EditorRowsRemoved(int first, int last);

 protected:
  // The model index of a list row (invalid when the row is not shown).
  QModelIndex ViewIndex(int row, int column) const;
  void RepaintRow(int row);

 private:
  // The shown columns in display order (what a copied row holds).
  std::vector<int> CopyColumns();

  GridModel* model_;
  CSkinHeaderCtrl* header_;
  std::vector<CGridColumnTrait*> columnTraits_;
  std::unique_ptr<CGridRowTrait> rowTrait_;
  int focusColumn_ = -1;
  QPointer<QWidget> cellEditor_;
  QFont rowFont_;
  QFont baseFont_;
  bool haveFonts_ = false;
  double rowHeightFactor_ = 1.0;
  QString emptyText_;
  bool emptyTextShown_ = true;
  bool checkBoxes_ = false;
  bool gridLines_ = false;
  Colorref background_ = kSkinBackground;
  GridImageList smallImages_;
  GridImageList stateImages_;
  GridImages defaultStates_;  // the check-box images as drawn
  CGridOwner* owner_ = nullptr;
  Qt::KeyboardModifiers clickModifiers_;
  ulong lastPressTime_ = 0;
  QPoint lastPressPoint_;
  bool havePress_ = false;
  bool skipRelease_ = false;
  int sortColumn_ = -1;
  bool sortAscending_ = false;
  QString searchText_;
  int64_t searchTime_ = 0;
  int searchColumn_ = -1;
  int searchRow_ = -1;
  int repeatCount_ = 0;
  QString ownSearch_;  // the list's own search of an owner-data list
  std::vector<int> copyColumns_;  // the shown columns while a copy runs
  friend class GridDragData;
  bool dropTarget_ = false;
  bool dragFromSelf_ = false;  // a drag that began here is running
  bool dragInside_ = false;    // a drag is over the grid
  int dropRow_ = -1;           // the row shown as the drop target
  int dragPressRow_ = -1;      // the row the left button went down on
  QPoint dragPressPoint_;
  QPoint dragPoint_;           // the last point of a drag over the grid
  QTimer* dragScroll_ = nullptr;
  qint64 ownSearchAt_ = 0;
  CGridColumnStateStore* store_ = nullptr;
  bool ownsStore_ = false;
  bool applyingWidth_ = false;  // the grid's own width change (not the user's)
  bool movingSections_ = false;
  int trackedColumn_ = -1;         // a divider the user is dragging
  bool appendedBelow_ = false;     // rows came only below the shown ones since the last layout
  bool fullLayoutNeeded_ = false;  // anything else changed since the last layout
};

}  // namespace qx
