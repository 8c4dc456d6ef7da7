/*
 * Maps requested face names to installed families and builds fonts with sizes in pixels.
 * InstallUiFonts records the family it managed to add, and ResolveUiFace reads that record through
 * UiFontFamily, so installation has to come before fonts are created for the recorded family to be
 * used. Both font builders resolve the face first, and a weight implied by the face name overrides
 * their own.
 */
#include "uikit/base/ui_font.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <algorithm>
#include <cmath>

namespace qx {
namespace {

struct FamilyFiles {
  const char* family;
  const char* folder;
  const char* files[8];
};

// Searched in this order; the first family with a file present wins.
constexpr FamilyFiles kFamilies[] = {
    {"Open Sans",
     "/usr/share/fonts/truetype/open-sans",
     {"OpenSans-Regular.ttf", "OpenSans-Semibold.ttf", "OpenSans-Bold.ttf", "OpenSans-Light.ttf",
      "OpenSans-Italic.ttf", "OpenSans-SemiboldItalic.ttf", "OpenSans-BoldItalic.ttf",
      "OpenSans-ExtraBold.ttf"}},
    {"DejaVu Sans",
     "/usr/share/fonts/truetype/dejavu",
     {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf",
      "DejaVuSans-ExtraLight.ttf", nullptr, nullptr, nullptr}},
};

struct FaceSuffix {
  const char* suffix;
  int weight;
};
// The program's face family and the weights its style names stand for.
constexpr char kProgramFamily[] = "Segoe WP N";
// The suffix must match exactly, including case, which is why two spellings are listed. Weight 0
// leaves the choice to the caller.
constexpr FaceSuffix kFaceSuffixes[] = {
    {"", 0},
    {" Light", 300},
    {" Semilight", 350},
    {" SemiLight", 350},
    {" Semibold", 600},
    {" SemiBold", 600},
    {" Bold", 700},
    {" Black", 900},
};

// Empty until an installation succeeds, so it also serves as the "already installed" mark; a
// failed attempt can be repeated.
QString& InstalledFamily() {
  static QString family;
  return family;
}

int RoundedPixels(int points) {
  // MulDiv(points, 96, 72): rounds half away from zero.
  const long long product = static_cast<long long>(points) * 96;
  // Division truncates towards zero, so half the divisor is added with the product's sign: 10
  // points give (960 + 36) / 72 = 13, and -10 give -13.
  return static_cast<int>(product >= 0 ? (product + 36) / 72 : (product - 36) / 72);
}

}  // namespace

bool InstallUiFonts() {
  if (!InstalledFamily().isEmpty()) return true;
  for (const FamilyFiles& family : kFamilies) {
    bool added = false;
    for (const char* file : family.files) {
      if (file == nullptr) continue;
      const QString path = QDir(QString::fromLatin1(family.folder)).filePath(QString::fromLatin1(file));
      if (!QFileInfo::exists(path)) continue;
      // One loaded file is enough to choose the family; addApplicationFont answers -1 on failure.
      if (QFontDatabase::addApplicationFont(path) >= 0) added = true;
    }
    if (added) {
      InstalledFamily() = QString::fromLatin1(family.family);
      return true;
    }
  }
  return false;
}

QString UiFontFamily() {
  return InstalledFamily().isEmpty() ? QStringLiteral("DejaVu Sans") : InstalledFamily();
}

ResolvedFace ResolveUiFace(const QString& face) {
  const QString program = QString::fromLatin1(kProgramFamily);
  if (face.startsWith(program)) {
    const QString rest = face.mid(program.size());
    for (const FaceSuffix& suffix : kFaceSuffixes) {
      if (rest == QLatin1String(suffix.suffix)) return {UiFontFamily(), suffix.weight};
    }
  }
  // Arial is asked for by name; Liberation Sans has its metrics.
  if (face.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0) return {QStringLiteral("Liberation Sans"), 0};
  // Also reached by a program face with an unlisted suffix, which keeps its full name.
  return {face, 0};
}

QFont CreateUiFont(const QString& face, int points, bool italic, bool underline) {
  // Only the first 31 characters of the name take part.
  const ResolvedFace resolved = ResolveUiFace(face.left(31));
  QFont font(resolved.family);
  font.setPixelSize(std::max(1, RoundedPixels(points)));
  font.setWeight(static_cast<QFont::Weight>(resolved.weight ? resolved.weight : 500));
  font.setItalic(italic);
  font.setUnderline(underline);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

QFont FontFromLogicalHeight(const QString& face, int height, int weight, bool italic, bool underline,
                            bool strikeOut) {
  const ResolvedFace resolved = ResolveUiFace(face);
  QFont font(resolved.family);
  // The face's own weight comes first, then the argument; zero or a negative argument means 400.
  const int chosenWeight = resolved.weight ? resolved.weight : (weight > 0 ? weight : 400);
  font.setWeight(static_cast<QFont::Weight>(std::clamp(chosenWeight, 1, 1000)));
  font.setItalic(italic);
  font.setUnderline(underline);
  font.setStrikeOut(strikeOut);
  font.setStyleStrategy(QFont::PreferAntialias);
  if (height < 0) {
    font.setPixelSize(std::max(1, std::min(-height, 4096)));
    return font;
  }
  if (height == 0) {
    font.setPixelSize(16);
    return font;
  }
  // A cell height: the largest pixel size whose line fits in it. The cell
  // grows monotonically with the size, so a binary search finds it.
  const int cell = std::min(height, 4096);
  int low = 1, high = cell;
  // Sizes above high are known not to fit, and low fits unless it is still 1, which is the answer
  // when nothing fits. Rounding mid up guarantees progress: with low 1 and high 2 it tries 2,
  // where rounding down would repeat 1 forever. For cell 20 the first try is 11; if that fits, the
  // next is 16.
  while (low < high) {
    const int mid = (low + high + 1) / 2;
    font.setPixelSize(mid);
    const QFontMetrics metrics(font);
    if (metrics.ascent() + metrics.descent() <= cell) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // The last size tried may have been too large, so the result is set again.
  font.setPixelSize(low);
  return font;
}

}  // namespace qx
