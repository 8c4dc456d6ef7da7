// CHexViewerWnd: the frameless window in which the user looks at the first
// 64 KiB of a found file as hexadecimal: a caption band with the file's name
// and size, a close button, and a read-only CHexEditBase with skinned bars.
// One file at a time; showing another replaces the data and keeps the
// window where it is. Its rectangle is kept in the profile group "HexFrame".
//
// The bytes are read by the control's reader thread, never on the UI
// thread; unreadable pieces show "??". Closing (close button, Escape,
// close()) stops and waits for the reader, stores the rectangle and deletes
// the window; deleting it directly (the main window leaving the results
// view) stops the reader and stores nothing.
//
// GUI thread only.
#pragma once

#include <QString>

#include "app/windows/hex_edit_base.h"
#include "app/windows/secondary_window.h"

namespace qx {

class CAbstractFile;
class CAbstractFileSystem;
class CSysButton;

// The viewer's shadow: the main window's pieces, a resize band, content at
// least 700 x 500 and at most the work area less 200 x 100.
ShadowDescription CHexViewerBack();

// A results path ("\a\b\name.bin") shortened to fit `width` pixels: first the
// folders between the first and the last component become "...", then all
// of them, then the name itself loses its middle. Texts without "\" lose
// their middle.
QString CompactResultsPath(const QString& path, const QFontMetrics& metrics, int width);

class CHexViewerWnd : public SecondaryWindow {
  Q_OBJECT

 public:
  static constexpr int kCaptionHeight = 50;

  // `profile` is the application profile (it must outlive the window).
  explicit CHexViewerWnd(QSettings& profile, QWidget* owner = nullptr);
  ~CHexViewerWnd() override;

  // The close button and the control; the window's title and placement.
  void CreateChildren();
  // Shows the file's first 64 KiB read through the file system of the
  // partition selected in the main window. What is shown and read is
  // copied here (the name, size and place): the results may free the file
  // afterwards.
  void ShowFile(const CAbstractFile& file);
  // The same through `fileSystem` (null: every byte unreadable), which must
  // stay until the viewer is closed.
  void ShowFile(const CAbstractFile& file, const CAbstractFileSystem* fileSystem);

  // The caption as painted (without the ellipsis of a text too long).
  QString CaptionText() const;
  // The shown file's name (its last component), empty while none is shown.
  const QString& FileName() const { return displayName_; }
  CHexEditBase* HexControl() const { return hex_; }
  CSysButton* CloseButton() const { return close_; }
  // The content rectangle of a new viewer in a screen's work area (before
  // it is kept inside it).
  static QRect DefaultContentRect(const QRect& workArea);

 protected:
  void OnClosing() override;
  void LayoutContent() override;

 private:
  class Client;

  Client* client_ = nullptr;
  bool showing_ = false;
  QString displayName_;
  uint64_t fileSize_ = 0;
  CSysButton* close_ = nullptr;
  CHexEditBase* hex_ = nullptr;
};

}  // namespace qx
