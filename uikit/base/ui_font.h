// Fonts of the user interface. The program's face names ("Segoe WP N",
// "Segoe WP N Semibold") are served by a free family bundled with the
// system: Open Sans, else DejaVu Sans. `InstallUiFonts` adds the family's
// files to the application once (the program and the test main call it at
// start); every face name then goes through one substitution table.
//
// GUI thread only (QFontDatabase).
#pragma once

#include <QFont>
#include <QString>

namespace qx {

// Adds the substitute family's files; true when at least one was added.
// Safe to call again (later calls do nothing).
bool InstallUiFonts();

// The family that stands in for the program's faces (after InstallUiFonts).
QString UiFontFamily();

struct ResolvedFace {
  QString family;
  int weight = 0;  // 0: keep the weight asked for
};
// "Segoe WP N" -> {substitute, 0}; "Segoe WP N Semibold" -> {substitute, 600};
// "Arial" -> {"Liberation Sans", 0} (metric-compatible); any other face
// stays itself.
ResolvedFace ResolveUiFace(const QString& face);

// A font of `points` at a fixed 96 dots per inch whatever the screen
// (pixel size points x 96 / 72, rounded like MulDiv), weight 500, antialiased.
QFont CreateUiFont(const QString& face, int points, bool italic = false, bool underline = false);

// A font from a logical height as markup and message boxes give it:
// negative: the character height in pixels (the pixel size); positive: the
// cell height, answered as the largest pixel size whose ascent + descent does
// not exceed it; 0: the default 16 pixels. `weight` is 0-1000 (0 = 400).
QFont FontFromLogicalHeight(const QString& face, int height, int weight = 400, bool italic = false,
                            bool underline = false, bool strikeOut = false);

}  // namespace qx
