// GridModel: the grid list's rows and columns, in both of the list control's
// ways.
// - Stored rows: per row its item data, the state image (the check box), a
//   group id and each cell's text and image. A row keeps its list index:
//   rows move only where they are inserted or deleted. The cells lie column
//   by column, each row at a slot of its own that it keeps through sorts and
//   moves: reading one column of every row (a sort, grouping by a column)
//   walks one array, and putting the rows in a new order moves only the
//   rows' small records, never their cells.
// - Owner-data rows: only a count. Every cell is asked of the owner
//   (`GridCellSource`) when it is shown; nothing is kept per row, so 10^6
//   rows cost nothing but what the view keeps.
// Columns hold their heading, format and width. Rows move only when the
// grid sorts or moves them (ReorderRows); every other change is announced
// with one insertion or removal.
//
// Group view is a presentation over the stable list indexes: the model's
// rows (what the view lays out) become each group's header, a subtitle row
// when the group has one, the group's rows in list order unless it is
// collapsed, and a footer row when it has one; groups without rows and rows
// of no group are not shown. A row's list index never changes with it:
// callers speak list indexes and map through ViewRowOf and ListRowAt.
// Without group view both are the identity and cost nothing. Every change
// of the presentation is one layout change whose persistent indexes (the
// selection, the current row) follow their rows and headers.
//
// GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <unordered_map>
#include <vector>

#include "uikit/grid/grid_types.h"

namespace qx {

// Where an owner-data model (and a stored cell whose text or image is given
// by callback) gets its cells.
class GridCellSource {
 public:
  virtual ~GridCellSource() = default;
  // Fills the fields of `info` that its mask asks for (row and column set).
  virtual void CellDisplayInfo(GridDisplayInfo& info) const = 0;
};

class GridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct Column {
    QString heading;
    int format = LVCFMT_LEFT;
    int width = -1;    // -1: not set
    int subItem = -1;  // -1: not set
  };
  struct Cell {
    QString text;
    int image = -1;
    bool textCallback = false;  // the text is asked of the cell source
    bool imageCallback = false;
  };
  struct Row {
    qintptr itemData = 0;
    int stateImage = 0;  // 0 none, 1 unchecked, 2 checked
    int groupId = -1;
    int slot = -1;  // where its cells lie in each column's store
  };

  // A group of the group view.
  struct Group {
    int id = 0;  // 0 or more
    QString header;
    uint32_t state = 0;  // LVGS_* bits
    int align = 0;
    QString footer;
    int footerAlign = 0;
    QString subtitle;
    QString task;  // a link in the header
    int titleImage = -1;
    QString topDescription;
    QString bottomDescription;
  };
  // What a row of the presentation is.
  enum class ViewKind { kRow, kHeader, kSubtitle, kFooter };

  explicit GridModel(QObject* parent = nullptr);

  void SetCellSource(const GridCellSource* source) { source_ = source; }
  // Owner-data mode holds a count only; switching empties the model.
  void SetOwnerData(bool ownerData);
  bool IsOwnerData() const { return ownerData_; }

  // Columns.
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  int InsertColumn(int position, const Column& column);  // the new index, or -1
  bool DeleteColumn(int column);
  const Column* ColumnAt(int column) const;
  void SetColumnHeading(int column, const QString& heading);
  void SetColumnFormat(int column, int format);

  // Rows.
  int RowCount() const { return ownerData_ ? ownerCount_ : static_cast<int>(rows_.size()); }
  // Inserts a stored row at `row` (clamped to the count); the new index, or
  // -1 in owner-data mode.
  int InsertRow(int row, const QString& text, int image, qintptr itemData, int stateImage);
  bool DeleteRow(int row);
  void DeleteAllRows();
  // Owner-data: the new count, announced as one insertion or one removal.
  void SetItemCount(int count);

  // Stored cells (false for rows or columns that do not exist, or owner data).
  const Row* RowAt(int row) const;
  // The stored cell (a cell never set is empty, image -1); null for a row or
  // column that does not exist, or owner data.
  const Cell* StoredCell(int row, int column) const;
  // Asks the processor for a stored row's cells in `columns` (or, with
  // `texts`, for those cells' texts), some rows before a walk across every
  // column reads them: a row's cells lie in as many arrays as columns.
  void PrefetchCells(int row, const std::vector<int>& columns, bool texts) const;
  bool SetCellText(int row, int column, const QString& text);
  bool SetCellImage(int row, int column, int image);
  bool SetCellCallbacks(int row, int column, bool text, bool image);
  bool SetItemData(int row, qintptr data);
  bool SetStateImage(int row, int stateImage);
  bool SetGroupId(int row, int groupId);
  // The cell as shown: stored values, or the cell source's where asked.
  QString CellText(int row, int column) const;
  int CellImage(int row, int column) const;
  // Whether the stored cell gets its text (or image) by callback.
  bool TextIsCallback(int row, int column) const;
  bool ImageIsCallback(int row, int column) const;
  // Puts the stored rows in a new order (order[new index] = old index, a
  // permutation of every row) with one layout change; persistent indexes
  // (the selection, the current row) move with their rows.
  void ReorderRows(const std::vector<int>& order);
  // Repaints a row (every column), or a range of rows.
  void RowsChanged(int first, int last);

  // --- Group view. Off for owner data (its rows hold no group).
  bool IsGroupView() const { return groupView_; }
  bool SetGroupView(bool on);
  const std::vector<Group>& Groups() const { return groups_; }
  int GroupIndexOf(int id) const;  // its place in the groups' order, or -1
  const Group* GroupById(int id) const;
  // Inserts a group at `position` (clamped); its index, or -1 when the id is
  // taken or negative.
  int InsertGroup(int position, const Group& group);
  // Removes the group; its rows keep their id and are no longer shown.
  bool RemoveGroup(int id);
  void RemoveAllGroups();
  // Changes a group's fields (not its id) through `change`.
  bool ChangeGroup(int id, const std::function<void(Group&)>& change);
  // Puts the groups in the order of a stable sort by `less`.
  void SortGroups(const std::function<bool(const Group&, const Group&)>& less);
  // Changes made between Begin and End are presented once, at the end.
  void BeginGroupChange();
  void EndGroupChange();
  int GroupIdOf(int row) const;  // the stored row's group id, or -1
  // The presentation: list row -> model row (-1 when not shown) and back
  // (-1 on a header, subtitle or footer row).
  int ViewRowOf(int row) const;
  int ListRowAt(int viewRow) const;
  ViewKind KindAt(int viewRow) const;
  // The group whose header, subtitle or footer the model row is, or whose
  // row it shows; -1 when none.
  int GroupIdAt(int viewRow) const;
  int HeaderViewRow(int groupId) const;  // -1 when the group is not shown
  int ViewRowCount() const { return presented_ ? static_cast<int>(view_.size()) : RowCount(); }
  // The list rows of a group, in list order.
  std::vector<int> GroupRows(int groupId) const;

  // QAbstractTableModel.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // Stored rows inserted or removed in group view (list indexes; the view
  // sees a layout change).
  void listRowsInserted(int first, int last);
  void listRowsRemoved(int first, int last);

 private:
  // Lays the presentation out again. `translate` maps a list row of the old
  // presentation to its list row now (-1: gone); null: unchanged.
  void Represent(const std::function<int(int)>& translate = nullptr, bool sort = false);
  void BuildView(std::vector<int>& view, std::vector<int>& viewOf) const;
  void RebuildGroupIndex();
  Cell* MutableCell(int row, int column);
  // A slot for a new row's cells (a freed one first), and giving it back.
  int TakeSlot();
  void FreeSlot(int slot);
  // After rows went: with as many free slots as rows in use, the cells are
  // laid out again in list order (none with no rows left).
  void CompactSlots();
  void DropAllCells();
  const GridCellSource* source_ = nullptr;
  bool ownerData_ = false;
  int ownerCount_ = 0;
  std::vector<Column> columns_;
  std::vector<Row> rows_;  // in list order
  // Per column, the cells of every slot; slots of deleted rows are reused.
  std::vector<std::vector<Cell>> cells_;
  int slots_ = 0;
  std::vector<int> freeSlots_;
  bool groupView_ = false;
  bool presented_ = false;  // view_ and viewOf_ hold a group presentation
  std::vector<Group> groups_;
  std::unordered_map<int, int> groupIndex_;  // id -> place in groups_
  // The presentation: a list row (0 or more), or -(id * 4 + kind) - 1 for a
  // group's header (kind 0), subtitle (1) or footer (2).
  std::vector<int> view_;
  std::vector<int> viewOf_;  // list row -> model row, -1 when not shown
  int groupChanges_ = 0;
  bool groupsDirty_ = false;
};

}  // namespace qx
