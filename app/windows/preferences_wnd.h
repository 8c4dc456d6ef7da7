// CPreferencesWnd: the frameless window in which the user chooses which file
// types the deep scan looks for. A tree of the five kinds (Archives, Audio,
// Documents, Pictures, Video) with one row per type and its description,
// each with a check image; closing it (close button, Escape, close())
// writes the unticked types to "ExcludeList", which the next deep scan
// reads. Types the deep scan cannot recognise show as unavailable: they can
// never be ticked and are never written. 390 x 400, window-modal over its
// owner while open; its place is not kept.
//
// The check images and their toggling are the window's own, not Qt's check
// states: Qt's tristate parents count unavailable children and toggle by
// other rules.
//
// GUI thread only.
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include "app/windows/secondary_window.h"

class QMenu;
class QTreeWidgetItem;

namespace qx {

class CSysButton;
class QXTreeCtrl;

// The preferences window's shadow: the secondary pieces, no resize band,
// content exactly 390 x 400.
ShadowDescription CPreferencesBack();

class CPreferencesWnd : public SecondaryWindow {
  Q_OBJECT

 public:
  static constexpr int kWidth = 390;
  static constexpr int kHeight = 400;

  // The check images, indexes into the 80 x 16 strip.
  enum StateImage { kBlankImage = 0, kUncheckedImage = 1, kCheckedImage = 2, kPartlyImage = 3, kUnavailableImage = 4 };
  // The commands of the tree's context menu.
  enum MenuCommand { kSelectAll = 1, kClearSelection = 2, kResetToDefaults = 3 };

  // What every row of the tree owns: the type (the category's name for a
  // category row), its description, the check state (0 unticked, 1 ticked,
  // 2 partly ticked, the last for categories only) and whether the deep scan
  // recognises the type (never for categories).
  struct TypeRecord {
    QString type;
    QString description;
    int checkState = 0;
    bool offered = false;
  };

  // `profile` is the application profile (it must outlive the window).
  explicit CPreferencesWnd(QSettings& profile, QWidget* owner = nullptr);
  ~CPreferencesWnd() override;

  // The close button, the tree with its skinned bars and its check images;
  // the window's place.
  void CreateChildren();
  // Reads the descriptions and the excluded types and fills the tree; the
  // tree takes the focus.
  void BuildTypeTree();
  // Reads "ExcludeList" and the types the deep scan recognises.
  void LoadExcludedTypes();
  // Writes every offered unticked type, in display order, to "ExcludeList".
  // False when the profile could not be written (the old value stays).
  bool SaveExcludedTypes();

  QXTreeCtrl* Tree() const;
  CSysButton* CloseButton() const { return close_; }
  // The record of a row (null for no row).
  static const TypeRecord* RecordOf(const QTreeWidgetItem* item);
  // The check image a row shows.
  static int StateImageOf(const QTreeWidgetItem* item);
  // The category row named `name` and the row of `type` below it.
  QTreeWidgetItem* CategoryItem(const QString& name) const;
  QTreeWidgetItem* TypeItem(const QString& category, const QString& type) const;
  // Where a row's check image is drawn, in the tree viewport's coordinates
  // (empty when the row is not shown).
  QRect StateIconRect(const QTreeWidgetItem* item) const;
  // The offered unticked types in depth-first display order: what closing
  // writes.
  std::vector<std::u16string> UntickedTypes() const;
  // The 80 x 16 strip of check images: blank, unticked, ticked, partly
  // ticked, unavailable, each drawn into 14 x 14 at (16 x index + 1, 1) over
  // the window's background.
  static QImage StateImageStrip();

  // Toggles a row as a click on its check image or Space does.
  void ToggleItem(QTreeWidgetItem* item);
  // Fills `menu` with the context menu's actions, each carrying its command
  // as data.
  static void BuildContextMenu(QMenu& menu);
  void RunMenuCommand(int command);

  // Creates the window over `owner` or brings the open one forward.
  static CPreferencesWnd* Open(QWidget* owner, QSettings& profile, QPointer<CPreferencesWnd>& slot);

 protected:
  void OnClosing() override;
  void LayoutContent() override;

 private:
  class TypeTree;
  void SetItemState(QTreeWidgetItem* item, int state);
  void RecomputeCategory(QTreeWidgetItem* category);
  void ShowContextMenu(const QPoint& globalPos);

  SecondaryClient* client_ = nullptr;
  CSysButton* close_ = nullptr;
  TypeTree* tree_ = nullptr;
  QFont captionFont_;
  QIcon stateIcons_[5];  // cut from the strip once
  std::vector<std::u16string> excluded_;
  const std::vector<std::u16string>* offered_ = nullptr;  // sorted, for lookups
};

}  // namespace qx
