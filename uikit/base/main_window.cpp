/*
 * Holds the main window and its menu provider in one static link, set and cleared together.
 */
#include "uikit/base/main_window.h"

#include <QPointer>

namespace qx {
namespace {

struct MainWindowLink {
  // Becomes null by itself when the window is destroyed, after which PrepareMainMenu no longer
  // calls the provider.
  QPointer<QWidget> window;
  MainMenuProvider prepareMainMenu;
};

MainWindowLink& Link() {
  static MainWindowLink link;
  return link;
}

}  // namespace

QWidget* TheMainWindow() { return Link().window.data(); }

void SetTheMainWindow(QWidget* window, MainMenuProvider prepareMainMenu) {
  Link().window = window;
  Link().prepareMainMenu = window ? std::move(prepareMainMenu) : MainMenuProvider();
}

QMenu* PrepareMainMenu() {
  if (!Link().window || !Link().prepareMainMenu) return nullptr;
  return Link().prepareMainMenu();
}

}  // namespace qx
