// GridModel: the grid list's rows and columns, in both of the list control's
// ways.
// - Stored rows: per row its item data, the state image (the check box), a
//   group id and each cell's text and image. A row keeps its list index:
//   rows move only where they are inserted or deleted.
// - Owner-data rows: only a count. Every cell is asked of the owner
//   (`GridCellSource`) when it is shown; nothing is kept per row, so 10^6
//   rows cost nothing but what the view keeps.
// Columns hold their heading, format and width. Rows move only when the
// grid sorts or moves them (ReorderRows); every other change is announced
// with one insertion or removal.
//
// GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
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
    std::vector<Cell> cells;  // as many as were set (later columns are empty)
  };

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

  // QAbstractTableModel.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const Cell* StoredCell(int row, int column) const;
  Cell* MutableCell(int row, int column);
  const GridCellSource* source_ = nullptr;
  bool ownerData_ = false;
  int ownerCount_ = 0;
  std::vector<Column> columns_;
  std::vector<Row> rows_;
};

}  // namespace qx
