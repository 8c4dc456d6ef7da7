// CXHTMLStatic: a control that shows one short text in its own small markup
// (B, I, U, STRIKE, CENTER, BIG, SMALL, SUB, SUP, FONT with COLOR, BGCOLOR,
// FACE and SIZE, CODE, A HREF=, HR, BR and 24 entities; tag names with case
// ignored) with command links: a target "APP:<name>" runs the entry of that
// name in the command table; any other target opens only when it is an http,
// https or mailto address. This markup is not the message drawer's.
//
// The text is parsed and drawn into a cached picture (transparent where
// nothing is drawn, so the parent shows through) when it is marked dirty;
// other repaints only copy the picture. Unterminated tags end the parse with
// the rest shown as text, so no text can keep the parse from ending.
//
// GUI thread only.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "uikit/base/colorref.h"

namespace qx {

inline constexpr int kWmUser = 0x400;
inline constexpr int kWmApplyDiskFilter = kWmUser + 116;
inline constexpr int kWmRemoveDiskFilter = kWmUser + 117;

// One command a link may run: "the window still exists" is a receiver that
// is not null; the action gets the entry's wParam.
struct AppCommandEntry {
  QPointer<QObject> receiver;
  std::function<void(uintptr_t wParam)> action;
  uintptr_t wParam = 0;
  QString name;
};

class CXHTMLStatic : public QWidget {
 public:
  explicit CXHTMLStatic(QWidget* parent = nullptr);
  ~CXHTMLStatic() override;

  // Marks the control dirty, takes the text and repaints.
  void SetHtmlText(const QString& text);
  const QString& HtmlText() const { return text_; }

  // Each stores the colour and answers the previous one; none marks dirty.
  virtual Colorref SetBackColorByName(const QString& name);
  virtual Colorref SetBackColor(Colorref colour);
  virtual Colorref SetForeColorByName(const QString& name);
  virtual Colorref SetForeColor(Colorref colour);

  void ResetFormatState();
  void ResetAll();
  // Runs an "APP:" command or opens a web or mail address; true when
  // something ran or was handed to the desktop.
  bool FollowLink(const QString& target);

  std::vector<AppCommandEntry> commands;
  // Without it the control fills itself with the background colour.
  bool transparentBackground = false;
  // Link tooltips (the program leaves them off).
  bool showLinkTooltips = false;

  int TotalTextWidth() const { return totalTextWidth_; }
  const std::vector<QRect>& LinkAreas() const { return linkAreas_; }
  const std::vector<QString>& LinkTargets() const { return linkTargets_; }
  int ParseCount() const { return parseCount_; }
  bool IsDirty() const { return dirty_; }
  int BoldCounter() const { return bold_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  // The cached picture has the control's size: a new size draws anew.
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Area {  // left and top inclusive, right and bottom exclusive
    int left = 0, top = 0, right = 0, bottom = 0;
  };
  void PaintHtml(QPainter& target);
  void Parse(QPainter& painter);
  void OutputRun(QPainter& painter, const QString& run, bool lineBreak);
  // Draws the run word-wrapped from the x offset; answers where it ended
  // and appends the box of every drawn line to `lines`.
  int DrawWrappedRun(QPainter& painter, const QString& run, Area& rect, int xOffset,
                     std::vector<QRect>* lines);
  QFont CurrentFont() const;
  int LinkAt(const QPoint& point) const;

  QString text_;
  bool dirty_ = true;
  int totalTextWidth_ = 0;
  QPixmap picture_;
  Colorref backColour_ = 0;
  Colorref textColour_ = 0;
  // Format counters and flags.
  int underline_ = 0, bold_ = 0, italic_ = 0, centre_ = 0, strikeOut_ = 0, subscript_ = 0, superscript_ = 0;
  int pendingRules_ = 0;
  bool lineBreakRun_ = false, insideLink_ = false, hover_ = false;
  int ruleThickness_ = 2;
  std::vector<QRect> linkAreas_;
  std::vector<QString> linkTargets_;
  int leftMargin_ = 0, rightMargin_ = 0;
  int lineY_ = 0;
  int parseCount_ = 0;
  // The paint's state.
  QString face_;
  int logicalHeight_ = 0;  // negative: pixel size, as a font's logical height
  bool sizeChanged_ = false;
  int lastDescent_ = 0;
  QString linkTarget_;
  Colorref paintText_ = 0, paintBack_ = 0;
  Area output_;
  int xOffset_ = 0;
};

}  // namespace qx
