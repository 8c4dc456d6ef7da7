// Grids for the grid list's tests: a shown window holding a grid set up as
// the protection screen sets up its mask list (blank column 0, an edit
// column, three check columns of two images with toggle selection, row
// factor 1.2) and a line edit to take the focus; a grid that records its
// hooks; an owner that records the label-edit notifications and may refuse.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <vector>

#include "uikit/grid/grid_editor_text.h"
#include "uikit/grid/grid_list_ctrl.h"

namespace qx::test {

struct RecordingOwner : CGridOwner {
  bool refuse = false;
  std::vector<GridDisplayInfo> begins, ends, changes;
  bool OnBeginLabelEdit(CGridListCtrlEx&, const GridDisplayInfo& info) override {
    begins.push_back(info);
    return refuse;
  }
  void OnEndLabelEdit(CGridListCtrlEx&, const GridDisplayInfo& info) override { ends.push_back(info); }
  void OnItemChanged(CGridListCtrlEx&, const GridDisplayInfo& info) override { changes.push_back(info); }
};

// A grid that records the hooks it calls.
class RecordingGrid : public CGridListCtrlEx {
 public:
  struct EndCall {
    int row, column;
    bool hadInfo;
  };
  std::vector<EndCall> endCalls;
  std::vector<QPoint> listMenus;
  struct CellMenu {
    QPoint point;
    int row, column;
  };
  std::vector<CellMenu> cellMenus;
  std::vector<char> ownerChecks;  // owner-data check states
  std::vector<std::pair<int, bool>> ownerCheckCalls;

  bool EndCellEdit(int row, int column, QWidget* editor, GridDisplayInfo* info) override {
    endCalls.push_back({row, column, info != nullptr});
    return CGridListCtrlEx::EndCellEdit(row, column, editor, info);
  }
  void OnListContextMenu(QPoint point) override { listMenus.push_back(point); }
  void OnCellContextMenu(QPoint point, int row, int column) override {
    cellMenus.push_back({point, row, column});
  }
  bool QueryCellText(int row, int column, QString& text) override {
    if (!IsOwnerData()) return false;
    text = QStringLiteral("r%1c%2").arg(row).arg(column);
    return true;
  }
  bool GetOwnerDataCheck(int row) override {
    return row >= 0 && static_cast<size_t>(row) < ownerChecks.size() && ownerChecks[static_cast<size_t>(row)];
  }
  void SetOwnerDataCheck(int row, bool checked) override {
    ownerCheckCalls.emplace_back(row, checked);
    if (row >= 0 && static_cast<size_t>(row) < ownerChecks.size())
      ownerChecks[static_cast<size_t>(row)] = checked;
    CGridListCtrlEx::SetOwnerDataCheck(row, checked);
  }
};

// The columns of the mask list.
enum MaskColumn { kBlank = 0, kMask = 1, kFiles = 2, kSubfolders = 3, kPaths = 4 };

struct GridWindow {
  RecordingOwner owner;  // outlives the window: closing it may end an edit
  std::unique_ptr<QWidget> window;
  RecordingGrid* grid = nullptr;
  QLineEdit* other = nullptr;
  int unchecked = -1;  // the first check image of the small image list

  // An empty shown window; `setUp` fills in the grid before it is shown.
  template <class SetUp>
  explicit GridWindow(SetUp setUp, QSize size = QSize(640, 360)) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    grid = new RecordingGrid;
    other = new QLineEdit;
    layout->addWidget(grid);
    layout->addWidget(other);
    grid->SetOwner(&owner);
    setUp(*this);
    window->resize(size);
    window->show();
    QApplication::setActiveWindow(window.get());
    (void)QTest::qWaitForWindowActive(window.get());
    grid->setFocus();
    QApplication::processEvents();
  }

  // The protection screen's mask list with `masks` rows, every check
  // column unchecked.
  static void MaskList(GridWindow& w, const QStringList& masks) {
    CGridListCtrlEx& grid = *w.grid;
    QFont font = grid.font();
    font.setPixelSize(16);
    grid.setFont(font);
    grid.SetRowHeightFactor(1.2);
    grid.InsertBlankFirstColumn();
    GridImageList images;
    w.unchecked = CGridColumnTraitImage::AppendCheckBoxImages(grid, images);
    grid.SetImageList(images);
    auto* edit = new CGridColumnTraitEdit;
    grid.InsertTraitColumn(kMask, QStringLiteral("Exclusion masks"), LVCFMT_LEFT, 200, 0, edit);
    const char* headings[] = {"Files", "Subfolders", "Paths"};
    for (int column = kFiles; column <= kPaths; ++column) {
      auto* check = new CGridColumnTraitImage;
      check->AddImageIndex(w.unchecked, QString(), false);
      check->AddImageIndex(w.unchecked + 1, QString(), false);
      check->toggleSelection = true;
      grid.InsertTraitColumn(column, QString::fromLatin1(headings[column - kFiles]), LVCFMT_LEFT, 80,
                             column - 1, check);
    }
    for (int row = 0; row < masks.size(); ++row) {
      grid.InsertItem(row, QString());
      grid.SetItemText(row, kMask, masks[row]);
      for (int column = kFiles; column <= kPaths; ++column) grid.SetSubItemImage(row, column, w.unchecked);
    }
  }

  QRect Cell(int row, int column, int kind = LVIR_BOUNDS) const {
    QRect rect;
    grid->GetCellRect(row, column, kind, rect);
    return rect;
  }
  void Click(QPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, point);
    QApplication::processEvents();
  }
  void ClickCell(int row, int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Click(Cell(row, column, LVIR_LABEL).center(), modifiers);
  }
  // A double click as a window system delivers it: press, release, then a
  // second press followed by the double-click event, then a release.
  void DoubleClick(QPoint point) {
    QWidget* target = grid->viewport();
    const ulong start = static_cast<ulong>(QTest::lastMouseTimestamp) + 1000;
    const QPoint global = target->mapToGlobal(point);
    const struct {
      QEvent::Type type;
      ulong at;
    } events[] = {{QEvent::MouseButtonPress, start},
                  {QEvent::MouseButtonRelease, start + 20},
                  {QEvent::MouseButtonPress, start + 60},
                  {QEvent::MouseButtonDblClick, start + 60},
                  {QEvent::MouseButtonRelease, start + 80}};
    for (const auto& e : events) {
      const Qt::MouseButtons held = e.type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
      QMouseEvent event(e.type, point, global, Qt::LeftButton, held, Qt::NoModifier);
      event.setTimestamp(e.at);
      QApplication::sendEvent(target, &event);
    }
    QTest::lastMouseTimestamp = static_cast<int>(start + 2000);
    QApplication::processEvents();
  }
  CGridEditorText* Editor() const { return qobject_cast<CGridEditorText*>(grid->GetCellEditor()); }
  // Lets deleted editors go.
  static void Settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
};

}  // namespace qx::test
