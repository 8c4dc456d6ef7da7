// Column traits: the behaviour of one column of a CGridListCtrlEx. Each
// column owns one trait, which holds the column's state (visibility,
// remembered width and position, sortability, editability, width limits)
// and decides how the column's cells are coloured, compared and edited.
//
// CGridColumnTrait <- CGridColumnTraitText (colours, fonts, text order)
//   <- CGridColumnTraitImage (cells that cycle through images on a click)
//   <- CGridColumnTraitEdit (the in-place text editor).
// Traits are plain objects owned by the grid, which deletes them through
// the virtual destructor. Derived classes override operations by name; no
// caller depends on the order in which they are declared. There is no
// extension hook taking an arbitrary object: nothing would call it.
//
// GUI thread only.
#pragma once

#include <QRect>
#include <QString>
#include <vector>

#include "uikit/grid/grid_types.h"

class QWidget;

namespace qx {

class CGridListCtrlEx;
class CGridEditorText;

class CGridColumnTrait {
 public:
  // The column's state, read and written by the grid and its column menu.
  struct ColumnState {
    bool visible = true;
    int rememberedWidth = 0;
    int rememberedPosition = -1;
    bool alwaysHidden = false;
    bool alwaysVisible = false;
    bool sortable = true;
    bool editable = true;
    bool resizable = true;
    int minimumWidth = -1;
    int maximumWidth = -1;
  };

  CGridColumnTrait() = default;
  virtual ~CGridColumnTrait() = default;
  CGridColumnTrait(const CGridColumnTrait&) = delete;
  CGridColumnTrait& operator=(const CGridColumnTrait&) = delete;

  ColumnState& GetColumnState() { return state_; }
  const ColumnState& GetColumnState() const { return state_; }

  virtual void OnColumnInserted(CGridListCtrlEx& grid, int column);
  // Changes the colours and font of a cell about to be drawn.
  virtual void OnCustomDraw(CGridListCtrlEx& grid, GridDrawInfo& info);
  // 0 no edit, 1 edit after the grid's own click processing, 2 edit instead of it.
  virtual int OnClickEditStart(CGridListCtrlEx& grid, int row, int column, QPoint point, bool doubleClick);
  // The editor for a click at `point` ((-1, -1): no point), or null.
  virtual QWidget* CreateEditorAt(CGridListCtrlEx& grid, int row, int column, QPoint point);
  virtual QWidget* CreateEditor(CGridListCtrlEx& grid, int row, int column);
  virtual void OnEditEnd();
  virtual int CompareText(const QString& left, const QString& right, bool ascending) const;
  virtual int CompareItems(const GridSortItem& left, const GridSortItem& right, bool ascending) const;
  virtual bool IsCellReadOnly(CGridListCtrlEx& grid, int row, int column, QPoint point);

 private:
  ColumnState state_;
};

// Text cells: colours and fonts of their own, and an order by text or by
// the number the text starts with.
class CGridColumnTraitText : public CGridColumnTrait {
 public:
  void OnCustomDraw(CGridListCtrlEx& grid, GridDrawInfo& info) override;
  int CompareText(const QString& left, const QString& right, bool ascending) const override;

  virtual bool QueryTraitFont(CGridListCtrlEx& grid, const GridDrawInfo& info, QFont& font);
  virtual bool QueryTextColor(CGridListCtrlEx& grid, const GridDrawInfo& info, Colorref& colour);
  virtual bool QueryBackColor(CGridListCtrlEx& grid, const GridDrawInfo& info, Colorref& colour);
  // The height of a line of text in the grid's base font.
  virtual int GetCellTextHeight(CGridListCtrlEx& grid);
  // The rectangle an editor of the cell covers, in the viewport.
  virtual QRect GetCellEditRect(CGridListCtrlEx& grid, int row, int column);

  void SetTextColor(Colorref colour) { textColour_ = static_cast<int64_t>(colour); }
  void SetBackColor(Colorref colour) { backColour_ = static_cast<int64_t>(colour); }
  void SetSortFormatNumber(bool numeric) { numericSort_ = numeric; }
  bool GetSortFormatNumber() const { return numericSort_; }

  // The number a text starts with, read as the C library reads a decimal
  // integer (spaces, a sign, digits), saturating at the 64-bit limits; 0
  // when there are no digits.
  static int64_t LeadingNumber(const QString& text);
  // Case-insensitive with ASCII letters folded: -1, 0 or 1.
  static int CompareFolded(const QString& left, const QString& right);

 private:
  int64_t textColour_ = -1;  // -1: the row's colour
  int64_t backColour_ = -1;
  bool numericSort_ = false;
};

// Cells that show one of a table of images and cycle through it on a click
// (the check columns); each image brings its cell text and says whether the
// text may then be edited.
class CGridColumnTraitImage : public CGridColumnTraitText {
 public:
  struct ImageEntry {
    int image = -1;
    QString text;
    bool editable = false;
  };

  int OnClickEditStart(CGridListCtrlEx& grid, int row, int column, QPoint point, bool doubleClick) override;
  QWidget* CreateEditorAt(CGridListCtrlEx& grid, int row, int column, QPoint point) override;
  int CompareItems(const GridSortItem& left, const GridSortItem& right, bool ascending) const override;
  bool IsCellReadOnly(CGridListCtrlEx& grid, int row, int column, QPoint point) override;

  // The image after the cell's own in the table, or -1.
  virtual int GetNextImage(CGridListCtrlEx& grid, int row, int column);
  // Sends the cell (and, with toggle selection, every other selected row) the
  // next image as an end-edit notification; never answers an editor.
  virtual QWidget* FlipImage(CGridListCtrlEx& grid, int row, int column);
  // Gives every other selected row the clicked row's check state.
  virtual int ApplyCheckToSelection(CGridListCtrlEx& grid, int row, int column);

  // Appends an entry (the cycling order is the order of the calls).
  bool AddImageIndex(int image, const QString& text, bool editable);
  const std::vector<ImageEntry>& ImageTable() const { return images_; }
  // Adds the grid's unchecked and checked check-box images to `imageList`
  // (made when null; the grid's small image list when it has none), at the
  // list's image size; the index of the first, or -1.
  static int AppendCheckBoxImages(CGridListCtrlEx& grid, GridImageList& imageList);

  bool sortByImage = false;
  bool toggleSelection = false;
  bool singleClickEdit = false;
  bool editOnImageClick = false;

 protected:
  const ImageEntry* EntryOf(int image) const;

 private:
  std::vector<ImageEntry> images_;
};

// Text cells edited in place by a CGridEditorText.
class CGridColumnTraitEdit : public CGridColumnTraitImage {
 public:
  QWidget* CreateEditor(CGridListCtrlEx& grid, int row, int column) override;
  virtual CGridEditorText* CreateEditWindow(CGridListCtrlEx& grid, int row, int column, uint32_t style,
                                            const QRect& rect);

  void SetStyle(uint32_t style) { editStyle_ = style; }
  uint32_t GetStyle() const { return editStyle_; }
  void SetLimitText(int length) { maxLength_ = length; }
  int GetLimitText() const { return maxLength_; }

 private:
  uint32_t editStyle_ = ES_AUTOHSCROLL | ES_NOHIDESEL | WS_BORDER;
  int maxLength_ = -1;  // -1: no limit
};

}  // namespace qx
