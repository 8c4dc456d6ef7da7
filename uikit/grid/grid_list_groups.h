// CGridListCtrlGroups: the grid list with the list control's group view.
// Rows are grouped by the text of one column under group headers; a group
// can be collapsed and expanded, sorted by its header, checked as a whole,
// decorated (subtitle, footer, a task link, a title image) and given rows by
// a drop on its header; the header menu offers "Group by: " a column.
//
// Group view is the grid model's presentation over the stable list indexes
// (see GridModel): a header row per group, painted across the columns by
// the grid (collapse glyph, title image, header text, separator line, task
// link), then the group's rows unless it is collapsed. No row of the view
// carries a span or a hidden flag, so collapsing, expanding and grouping are
// one pass over the rows.
//
// Group states (collapsing, group sorting by the list, the decorations) are
// always available here, so only the ways that use them are built: the
// list's older ways without them (a header found by hit-testing downwards in
// 2-pixel steps, the groups rebuilt after every sort) and the group record's
// 96-byte layout have no counterpart.
//
// GUI thread only.
#pragma once

#include <QString>
#include <vector>

#include "uikit/grid/grid_list_ctrl.h"

namespace qx {

class CGridListCtrlGroups : public CGridListCtrlEx {
  Q_OBJECT

 public:
  // Menu ids: the group menu's, and the header menu's own two items (the
  // column chooser's ids are kept as the grid has them).
  enum GroupMenuId : int {
    kCheckGroup = 3,
    kUncheckGroup = 4,
    kExpandAll = 5,
    kCollapseAll = 6,
    kDisableGrouping = 7,
  };
  enum ListMenuId : int { kListExpandAll = 1, kListCollapseAll = 2, kListDisableGrouping = 3 };
  enum HeaderMenuId : int { kHeaderGroupBy = -1, kHeaderDisableGrouping = -2 };

  explicit CGridListCtrlGroups(QWidget* parent = nullptr);
  ~CGridListCtrlGroups() override;

  // --- Groups.
  // Inserts group `groupId` at `index` with its header, state and alignment;
  // the index, or -1 when the list refuses (owner data, a taken id).
  virtual int InsertGroupHeader(int index, int groupId, const QString& header, uint32_t state = LVGS_NORMAL,
                                int align = 0);
  virtual QString GetGroupHeader(int groupId);
  virtual int GetRowGroupId(int row);
  virtual bool SetRowGroupId(int row, int groupId);
  // The group whose header (or subtitle) is under a viewport point; -1 on a
  // row, elsewhere, or without group view.
  virtual int GroupHitTest(QPoint point);
  // Puts a row into the group named by its text in the group-by column,
  // creating the group when needed; its id, or -1.
  virtual int AssignRowToGroup(int row);
  virtual bool GetGroupIds(std::vector<int>& ids);
  virtual bool GroupByColumn(int column);
  // Deletes the group's rows, then the group.
  virtual bool RemoveGroup(int groupId);
  virtual bool IsGroupStateEnabled();
  virtual void CheckEntireGroup(int groupId, bool checked);
  // 0 regroup by another column's heading, 1 or 2 sort the rows inside
  // their groups.
  virtual void SetGroupSortMode(int mode) { sortMode_ = mode; }
  int GetGroupSortMode() const { return sortMode_; }
  virtual bool HasGroupState(int groupId, uint32_t state);
  // Sets the collapsed bit of the group to that of `state`.
  virtual bool SetGroupState(int groupId, uint32_t state);
  virtual bool CollapseAllGroups();
  virtual bool ExpandAllGroups();
  virtual bool SetGroupFooter(int groupId, const QString& footer, int align = 0);
  virtual bool SetGroupTask(int groupId, const QString& task);
  virtual bool SetGroupSubtitle(int groupId, const QString& subtitle);
  virtual bool SetGroupTitleImage(int groupId, int image, const QString& topDescription,
                                  const QString& bottomDescription);
  // The group of a row whose group is asked by callback (owner data); false
  // when there is none.
  virtual bool QueryCellGroupId(int row, int column, int& groupId);
  // Every group removed (group view stays as it is): the grouping is
  // forgotten first.
  virtual void OnRemoveAllGroups();
  // Groups removed and group view off, the scroll position kept.
  void DisableGrouping();
  // The empty text as the list's empty markup (centred, at most 2083
  // characters); false without one.
  virtual bool OnGetEmptyMarkup(QString& markup, bool& centred);
  int GetGroupByColumn() const { return groupByColumn_; }
  int GetGroupSort() const { return groupSort_; }

  // --- Menus (built without showing them; each action's data is its id).
  QMenu* CreateGroupMenu(int groupId, QWidget* parent);
  void RunGroupMenuItem(int id, int groupId);
  QMenu* CreateListMenu(QWidget* parent);
  void RunListMenuItem(int id);
  virtual void OnGroupContextMenu(QPoint screenPoint, int groupId);
  QMenu* CreateHeaderMenu(int column, QWidget* parent) override;
  void RunHeaderMenuItem(int id, int column) override;

  // --- Overrides.
  bool SortColumn(int column, bool ascending) override;
  bool OnDropSelf(QPoint point) override;
  // Gives every selected row of another group the group `groupId`.
  bool MoveSelectedRows(int groupId) override;
  void OnListContextMenu(QPoint screenPoint) override;
  void OnHeaderContextMenu(QPoint screenPoint, int column) override;
  void OnGetDispInfo(GridDisplayInfo& info) override;
  void OnLButtonDown(QMouseEvent* event) override;
  void OnLButtonDblClk(QMouseEvent* event) override;
  void OnKeyDown(QKeyEvent* event) override;
  void OnHeaderEndDrag(int column, int oldPosition, int newPosition) override;
  void OnContextMenu(QPoint screenPoint) override;
  Qt::DropAction OnDragOver(const QMimeData* data, QPoint point) override;
  void OnDragLeave() override;
  bool OnDrop(const QMimeData* data, Qt::DropAction effect, QPoint point) override;
  void OnCustomDrawGroupRow(QPainter& painter, const QRect& rect, int viewRow, int column) override;

  // Where a group header's parts lie in the viewport (empty when the group
  // is not shown, or has no such part).
  QRect GetGroupHeaderRect(int groupId);
  QRect GetGroupGlyphRect(int groupId);
  QRect GetGroupTaskRect(int groupId);

 signals:
  // A group's task link was clicked (the parent handles it).
  void linkClick(int groupId);

 protected:
  // The task link clicked: told to the parent, not handled here.
  virtual void OnLinkClick(int groupId);
  void OnDestroy() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Sorts the groups by their headers through the column's trait.
  bool SortGroups(int column, bool ascending);
  void PaintGroupRow(QPainter& painter, int viewRow);
  // The group of the header row the focus is on, or -1.
  int FocusedHeaderGroup() const;
  bool ToggleGroup(int groupId);

  int groupByColumn_ = -1;
  int groupSort_ = -1;  // 1 ascending, 0 descending, -1 none
  int sortMode_ = 0;    // regrouping, until an owner asks for another mode
  int dropGroup_ = -1;  // the group header shown as a drop target
};

}  // namespace qx
