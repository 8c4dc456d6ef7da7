// The application's main window as the controls reach it: one process-wide
// pointer that the program sets at start (and tests set to a window of their
// own), with the callback that prepares the main menu for the menu button.
//
// GUI thread only.
#pragma once

#include <QMenu>
#include <QWidget>
#include <functional>

namespace qx {

using MainMenuProvider = std::function<QMenu*()>;

QWidget* TheMainWindow();
// Sets (or, with null, clears) the main window and its menu provider.
void SetTheMainWindow(QWidget* window, MainMenuProvider prepareMainMenu = {});
// The main menu, prepared for showing (items enabled or greyed by the main
// window's state); null when there is none.
QMenu* PrepareMainMenu();

}  // namespace qx
