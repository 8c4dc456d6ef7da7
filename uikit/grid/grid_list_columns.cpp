// The grid list's columns: hiding and showing them in place, the width
// guard, the header's handlers and its column chooser menu.
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <vector>

#include "uikit/controls/skin_header.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx {

namespace {
enum HeaderMenuId { kColumnItem = 1, kListItem = 2, kResetItem = 3, kFirstColumnItem = 4 };
}

void CGridListCtrlEx::ConnectHeaderHandlers() {
  header_->setSectionsMovable(true);
  // Qt's own fitting would read every row; the grid fits what it shows.
  disconnect(header_, SIGNAL(sectionHandleDoubleClicked(int)), this, SLOT(resizeColumnToContents(int)));
  connect(header_, &QHeaderView::sectionHandleDoubleClicked, this,
          [this](int column) { OnHeaderDividerDblClick(column); });
  connect(header_, &QHeaderView::sectionResized, this, [this](int column, int oldSize, int size) {
    if (applyingWidth_ || column >= GetColumnTraitCount()) return;
    // The user's drag: a fixed or hidden column keeps its width, others stay
    // within their limits while the divider moves.
    const CGridColumnTrait::ColumnState& state = ColumnTraitAt(column)->GetColumnState();
    int allowed = size;
    if (!state.resizable || !state.visible) {
      allowed = oldSize;
    } else {
      allowed = ClampColumnWidth(column, size);
    }
    trackedColumn_ = column;
    if (allowed != size) {
      applyingWidth_ = true;
      header_->resizeSection(column, allowed);
      applyingWidth_ = false;
    }
  });
  connect(header_, &QHeaderView::sectionMoved, this, [this](int column, int oldPosition, int newPosition) {
    if (!movingSections_) OnHeaderEndDrag(column, oldPosition, newPosition);
  });
  header_->viewport()->installEventFilter(this);
}

bool CGridListCtrlEx::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      setFocus(Qt::MouseFocusReason);
      trackedColumn_ = -1;
    } else if (event->type() == QEvent::MouseButtonRelease && trackedColumn_ >= 0) {
      const int column = trackedColumn_;
      trackedColumn_ = -1;
      OnHeaderEndTrack(column);
    }
  }
  return QTableView::eventFilter(watched, event);
}

int CGridListCtrlEx::ClampColumnWidth(int column, int width) {
  if (column < 0 || column >= GetColumnTraitCount()) return width;
  const CGridColumnTrait::ColumnState& state = ColumnTraitAt(column)->GetColumnState();
  if (state.minimumWidth >= 0 && width < state.minimumWidth) return state.minimumWidth;
  if (state.maximumWidth >= 0 && width > state.maximumWidth) return state.maximumWidth;
  return width;
}

bool CGridListCtrlEx::OnSetColumnWidth(int column, int width) {
  if (column < 0 || column >= GetColumnCount()) return false;
  if (column < GetColumnTraitCount()) {
    const CGridColumnTrait::ColumnState& state = ColumnTraitAt(column)->GetColumnState();
    if (!state.resizable || (!state.visible && width != 0)) return false;
  }
  StoreStateAfterResize();
  applyingWidth_ = true;
  header_->resizeSection(column, std::clamp(width, 0, 65535));
  applyingWidth_ = false;
  return true;
}

void CGridListCtrlEx::OnHeaderEndTrack(int column) {
  if (column < 0 || column >= GetColumnCount()) return;
  const int clamped = ClampColumnWidth(column, header_->sectionSize(column));
  if (clamped != header_->sectionSize(column)) OnSetColumnWidth(column, clamped);
  StoreStateAfterResize();
}

void CGridListCtrlEx::OnHeaderDividerDblClick(int column) {
  setFocus(Qt::MouseFocusReason);
  AutoSizeColumn(column, false);
}

void CGridListCtrlEx::OnHeaderEndDrag(int column, int, int newPosition) {
  focusColumn_ = -1;
  sortColumn_ = -1;
  sortAscending_ = false;
  // A column cannot be dropped among the hidden ones at the front: it goes
  // behind them, as the first shown column.
  int hidden = 0;
  for (int other = 0; other < GetColumnCount(); ++other)
    if (other != column && !IsColumnVisible(other)) ++hidden;
  if (newPosition < hidden) {
    movingSections_ = true;
    header_->moveSection(newPosition, hidden);
    movingSections_ = false;
  }
  StoreStateAfterShow();
}

bool CGridListCtrlEx::ShowColumn(int column, bool show) {
  if (column < 0 || column >= GetColumnTraitCount()) return false;
  CGridColumnTrait::ColumnState& state = ColumnTraitAt(column)->GetColumnState();
  if ((!show && state.alwaysVisible) || (show && state.alwaysHidden)) return false;
  if (show == state.visible) return true;
  setUpdatesEnabled(false);
  movingSections_ = true;
  if (!show) {
    state.rememberedPosition = header_->visualIndex(column);
    header_->moveSection(header_->visualIndex(column), 0);
    state.rememberedWidth = header_->sectionSize(column);
    applyingWidth_ = true;
    header_->resizeSection(column, 0);
    applyingWidth_ = false;
    state.visible = false;
    setColumnHidden(column, true);
  } else {
    std::vector<int> order;
    for (int visual = 0; visual < header_->count(); ++visual) order.push_back(header_->logicalIndex(visual));
    int position = header_->visualIndex(column);
    int target = state.rememberedPosition;
    if (target < 0) {
      target = column;
      for (int at = 0; at < position; ++at)
        if (order[static_cast<size_t>(at)] > column) ++target;
    } else {
      int count = 0;
      for (int at = 0; at < position; ++at) {
        CGridColumnTrait::ColumnState& other =
            ColumnTraitAt(order[static_cast<size_t>(at)])->GetColumnState();
        if (other.rememberedPosition < 0) continue;
        if (other.rememberedPosition <= target) --other.rememberedPosition;
        if (other.rememberedPosition >= target) ++count;
      }
      target += count;
    }
    const bool counting = state.rememberedPosition < 0;
    const int last = static_cast<int>(order.size()) - 1;
    while (position < last) {
      const int next = order[static_cast<size_t>(position) + 1];
      if (position >= target && IsColumnVisible(next)) break;
      if (counting && !IsColumnVisible(next) && next > column) ++target;
      std::swap(order[static_cast<size_t>(position)], order[static_cast<size_t>(position) + 1]);
      ++position;
    }
    header_->moveSection(header_->visualIndex(column), position);
    state.visible = true;
    setColumnHidden(column, false);
    applyingWidth_ = true;
    header_->resizeSection(column, state.rememberedWidth & 0xFFFF);
    applyingWidth_ = false;
  }
  movingSections_ = false;
  StoreStateAfterShow();
  setUpdatesEnabled(true);
  viewport()->update();
  return true;
}

// --- The header's menu

bool CGridListCtrlEx::GetHeaderMenuColumnItem(int, QString&) { return false; }
void CGridListCtrlEx::OnHeaderMenuColumnItem(int) {}
bool CGridListCtrlEx::GetHeaderMenuListItem(QString&) { return false; }
void CGridListCtrlEx::OnHeaderMenuListItem() {}

QMenu* CGridListCtrlEx::CreateHeaderMenu(int column, QWidget* parent) {
  auto* menu = new QMenu(parent);
  auto add = [](QMenu* to, const QString& text, int id) {
    QAction* action = to->addAction(text);
    action->setData(id);
    return action;
  };
  QString text;
  if (GetHeaderMenuColumnItem(column, text)) add(menu, text, kColumnItem);
  if (GetHeaderMenuListItem(text)) {
    add(menu, text, kListItem);
  } else {
    if (!menu->isEmpty()) menu->addSeparator();
    for (int at = 0; at < GetColumnCount(); ++at) {
      if (IsColumnAlwaysHidden(at)) continue;
      QAction* action = add(menu, GetColumnHeading(at), kFirstColumnItem + at);
      action->setCheckable(true);
      action->setChecked(IsColumnVisible(at));
      action->setEnabled(!IsColumnAlwaysVisible(at));
    }
  }
  QStringList profiles;
  QString title;
  const QString active = GetColumnProfiles(profiles, title);
  if (!profiles.isEmpty()) {
    menu->addSeparator();
    QMenu* sub = menu->addMenu(title);
    for (int at = 0; at < profiles.size(); ++at) {
      QAction* action = add(sub, profiles[at], GetColumnCount() + 5 + at);
      action->setCheckable(true);
      action->setChecked(profiles[at] == active);
    }
  }
  if (GetResetColumnsText(text)) {
    if (profiles.isEmpty()) menu->addSeparator();
    add(menu, text, kResetItem);
  }
  return menu;
}

void CGridListCtrlEx::RunHeaderMenuItem(int id, int column) {
  if (id == kColumnItem) {
    OnHeaderMenuColumnItem(column);
  } else if (id == kListItem) {
    OnHeaderMenuListItem();
  } else if (id == kResetItem) {
    ResetColumnState();
  } else if (id >= kFirstColumnItem && id < GetColumnCount() + kFirstColumnItem) {
    ShowColumn(id - kFirstColumnItem, !IsColumnVisible(id - kFirstColumnItem));
  } else if (id >= GetColumnCount() + 5) {
    QStringList profiles;
    QString title;
    GetColumnProfiles(profiles, title);
    const int at = id - GetColumnCount() - 5;
    if (at < profiles.size()) SwitchColumnProfile(profiles[at]);
  }
}

void CGridListCtrlEx::OnHeaderContextMenu(QPoint screenPoint, int column) {
  emit headerContextMenu(screenPoint, column);
  QMenu* menu = CreateHeaderMenu(column, this);
  QAction* chosen = menu->exec(screenPoint);
  const int id = chosen != nullptr ? chosen->data().toInt() : 0;
  delete menu;
  if (id != 0) RunHeaderMenuItem(id, column);
}

// --- Column state (without a store: nothing is saved)

bool CGridListCtrlEx::GetResetColumnsText(QString&) { return false; }
void CGridListCtrlEx::ResetColumnState() {}
QString CGridListCtrlEx::GetColumnProfiles(QStringList& names, QString&) {
  names.clear();
  return QString();
}
void CGridListCtrlEx::SwitchColumnProfile(const QString&) {}
void CGridListCtrlEx::StoreStateAfterShow() {}
void CGridListCtrlEx::StoreStateAfterResize() {}
void CGridListCtrlEx::StoreStateOnKillFocus() {}

}  // namespace qx
