// CColumnTreeCtrl: the results view's tree of found folders and files with
// the columns Name, Modification date, Size and Kind, check marks, a preview
// and a hex-view button on every file row, sorting by heading clicks and
// per-pixel horizontal scrolling. The scan-control windows drive it as the
// program's ResultsTree through ColumnResultsTree; its rows and signals carry
// the model's ColumnTreeNode.
//
// CCustomTreeChildCtrl is the inner QTreeView over ColumnTreeModel: it paints
// each row itself (state colours, dotted lines, expand buttons, check images,
// icons, column texts, the row buttons) and turns clicks and keys into the
// signals the main window acts on; signals are emitted queued, as the posted
// messages they stand for.
//
// GUI thread only.
#pragma once

#include <QTreeView>
#include <QWidget>
#include <functional>

#include "scancontrol/ui/column_tree_model.h"

namespace qx {

class CAbstract;
class CAbstractFolder;
class CColumnTreeCtrl;

class CCustomTreeChildCtrl : public QTreeView {
 public:
  enum PressedButton { kNoButton = 0, kPreviewButton = 1, kHexViewButton = 2 };
  static constexpr int kRowHeight = 28;
  static constexpr int kLevelIndent = 19;

  explicit CCustomTreeChildCtrl(CColumnTreeCtrl* owner);
  // Which row button (if any) lies under a viewport point of a file row.
  PressedButton ButtonAt(const QModelIndex& index, const QPoint& point) const;
  QRect CheckRect(const QModelIndex& index) const;
  QRect ButtonRect(const QModelIndex& index, PressedButton button) const;
  QRect ExpandButtonRect(const QModelIndex& index) const;
  // Whether a point counts as on the row: its expand button, check image or
  // icon, or anywhere from its text to the right edge.
  bool OnRow(const QModelIndex& index, const QPoint& point) const;

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int TextLeft(const QModelIndex& index) const;
  // The row is cut off by the bottom edge of the view.
  bool ReachesBelow(const QModelIndex& index) const;
  CColumnTreeCtrl* owner_;
  QPersistentModelIndex pressedRow_;
  PressedButton pressed_ = kNoButton;
};

class CColumnTreeCtrl : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeaderHeight = 32;
  static constexpr int kTextMargin = 9;
  // Hit-test answers.
  static constexpr int kHitNowhere = 0x1;
  static constexpr int kHitOnItemLabel = 0x4;

  explicit CColumnTreeCtrl(QWidget* parent = nullptr);
  ~CColumnTreeCtrl() override;

  void CreateChildControls();
  int AddHeaderColumn(int index, const QString& heading, int width);
  // Widens the first column over the width the others leave, now and
  // whenever the control's size changes or the vertical bar comes or goes
  // (the control may be sized while hidden, before its tree is laid out);
  // clears the re-read mark.
  void StretchFirstColumn();
  QString GetColumnText(ColumnTreeNode* item, int column) const;
  void SetColumnText(ColumnTreeNode* item, int column, const QString& text);
  // The row at a point of the control (columns only; past the last column
  // there is none) and the hit flags.
  ColumnTreeNode* HitTestColumns(const QPoint& point, int* flags) const;
  // Copies the header's widths and marks them as just re-read: the next
  // width change from the header is refused (and so is a first column
  // narrower than its minimum), as the results view always did.
  void ReadColumnWidths();
  void UpdateLayout();
  void SortIfNeeded(ColumnTreeNode* item);
  // A heading click: the same column toggles the direction, another one
  // starts descending (names A to Z).
  void HeadingClicked(int column);

  // What the results model asks of the tree (the ResultsTree operations),
  // with rows as the model holds them (the objects' treeItem).
  void AddFoundItem(ResultsTreeNode* parentItem, CAbstract* object);
  void UpdateFolderItem(CAbstractFolder* folder);
  void CollapseAndReset(ResultsTreeNode* item);
  void DeleteAllItems();
  void Repaint();
  void SortIfNeeded();
  void SetItemsHeader(const std::u16string& text);

  // The empty tree's message: 11369 when the scan found files (the filter
  // hides them), 11007 when the scan ended without any, else 10308.
  static int EmptyTreeMessageId(bool scanPresent, bool scanRunning, bool filesFound);
  struct ScanState {
    bool present = false;
    bool running = false;
    bool filesFound = false;
  };
  std::function<ScanState()> scanState;

  CCustomTreeChildCtrl* Tree() const { return tree_; }
  ColumnTreeModel* Model() const { return model_; }
  int FirstColumnWidth() const;
  int minimumFirstColumnWidth = 280;
  const std::vector<int>& ColumnWidths() const { return columnWidths_; }

 signals:
  void toggleCheck(CAbstract* object);
  void previewRequested(ColumnTreeNode* item);
  void hexViewRequested(ColumnTreeNode* item);
  void itemExpanding(ColumnTreeNode* item);
  void itemExpanded(ColumnTreeNode* item);
  void itemCollapsed(ColumnTreeNode* item);
  void selectionChangedTo(ColumnTreeNode* item);
  void rightClicked(ColumnTreeNode* item);
  void keyPressed(int key);
  void headingClicked(int column);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The width the columns may fill: the control's, less the tree's frame and
  // the vertical bar while the rows need one.
  int ColumnsWidth() const;
  void Restretch();
  friend class CCustomTreeChildCtrl;
  ColumnTreeModel* model_ = nullptr;
  CCustomTreeChildCtrl* tree_ = nullptr;
  // A width change from the header: whether it may stand.
  bool AllowWidthChange(int column, int width);
  // The control's own width changes, which pass unguarded.
  void SetSectionWidth(int column, int width);
  std::vector<int> columnWidths_;
  int totalColumnWidth_ = 0;
  bool widthsReread_ = false;
  bool applyingWidths_ = false;
  bool stretchFirst_ = false;
  int stretchedFor_ = -1;  // the width the first column was last fitted to
};

}  // namespace qx
