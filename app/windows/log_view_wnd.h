// CLogViewWnd: the frameless window that lists what a recovery could not
// copy (the error report the recovery writes, one line per file). A caption
// band "Quarnex - Errors", a close button, and a read-only text control whose
// text can be selected and copied. Its rectangle is kept in the profile group
// "LogView". Closing (close button, Escape, close()) stores the rectangle and
// deletes the window; deleting it directly stores nothing.
//
// GUI thread only.
#pragma once

#include <QString>

#include "app/windows/secondary_window.h"

class QPlainTextEdit;
class QTimer;

namespace qx {

class CSysButton;

// The log view's shadow: the hex viewer's (main-window pieces, a resize band,
// content at least 700 x 500 and at most the work area less 200 x 100).
ShadowDescription CLogViewBack();

class CLogViewWnd : public SecondaryWindow {
  Q_OBJECT

 public:
  static constexpr int kCaptionHeight = kCaptionBandHeight;

  // `profile` is the application profile (it must outlive the window).
  explicit CLogViewWnd(QSettings& profile, QWidget* owner = nullptr);

  // The close button and the text control; the window's placement.
  void CreateChildren();
  // Replaces the shown text; CR LF (and lone CR or LF) end lines. A long
  // report shows its first lines at once and takes in the rest in slices
  // of at most kLoadSliceMs on the GUI thread, so the window answers while
  // it fills; selecting all, copying or asking for the text first takes in
  // what is left.
  void SetText(const QString& text);
  QString Text() const;
  // Whether part of the report is still to be taken in.
  bool Loading() const { return loaded_ < pending_.size(); }
  // Takes in the rest of the report now.
  void FinishLoading();

  static constexpr qsizetype kFirstSliceChars = 64 * 1024;
  static constexpr int kLoadSliceMs = 15;

  QPlainTextEdit* TextControl() const { return text_; }
  CSysButton* CloseButton() const { return close_; }
  // The content rectangle of a new log view in a screen's work area (before
  // it is kept inside it).
  static QRect DefaultContentRect(const QRect& workArea);

 protected:
  void LayoutContent() override;

 private:
  // Appends the next slice of the report; false when all of it is in.
  bool LoadSlice(qsizetype chars);
  bool eventFilter(QObject* watched, QEvent* event) override;

  SecondaryClient* client_ = nullptr;
  QFont captionFont_;
  QString pending_;       // the report being taken in
  qsizetype loaded_ = 0;  // how much of it the document holds
  QTimer* loader_ = nullptr;
  CSysButton* close_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
};

}  // namespace qx
