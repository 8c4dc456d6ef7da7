// Row traits: how a CGridListCtrlEx colours its rows and shows its focus
// cell. CGridRowTraitText gives rows a colour (and odd rows an alternate
// colour), lets the grid's QueryRowColors and QueryRowFont have the last
// word, draws the focus cell of a selected row without the selection, and
// draws the focus rectangle around the focus cell. The grid owns its row
// trait.
//
// GUI thread only.
#pragma once

#include <QFont>

#include "uikit/grid/grid_types.h"

namespace qx {

class CGridListCtrlEx;

class CGridRowTrait {
 public:
  CGridRowTrait() = default;
  virtual ~CGridRowTrait() = default;
  CGridRowTrait(const CGridRowTrait&) = delete;
  CGridRowTrait& operator=(const CGridRowTrait&) = delete;

  // Called at each drawing stage (see GridDrawStage).
  virtual void OnCustomDraw(CGridListCtrlEx& grid, GridDrawInfo& info);
};

class CGridRowTraitText : public CGridRowTrait {
 public:
  void OnCustomDraw(CGridListCtrlEx& grid, GridDrawInfo& info) override;

  virtual bool QueryRowTextColor(CGridListCtrlEx& grid, int row, Colorref& colour);
  virtual bool QueryRowBackColor(CGridListCtrlEx& grid, int row, Colorref& colour);

  void SetRowColor(Colorref text, Colorref back) {
    textColour_ = static_cast<int64_t>(text);
    backColour_ = static_cast<int64_t>(back);
  }
  void SetAltRowColors(Colorref text, Colorref back) {
    altTextColour_ = static_cast<int64_t>(text);
    altBackColour_ = static_cast<int64_t>(back);
  }
  void SetFocusCellUnselected(bool unselected) { focusCellUnselected_ = unselected; }
  bool GetFocusCellUnselected() const { return focusCellUnselected_; }

 private:
  // The row's colours and then the grid's, on the drawing state.
  void ApplyRowColours(CGridListCtrlEx& grid, GridDrawInfo& info);
  int64_t textColour_ = -1;  // -1: not set
  int64_t backColour_ = -1;
  int64_t altTextColour_ = -1;
  int64_t altBackColour_ = -1;
  bool focusCellUnselected_ = true;
};

}  // namespace qx
