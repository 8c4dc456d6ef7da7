// The engine builds without Qt: no source of an engine folder includes a Qt
// header (scancontrol and protection keep their windows in ui/ subfolders).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The extension is the part from the last dot on, so "a.test.cpp" counts as ".cpp". The comparison
// is exact, case included, and a name without an extension never matches.
bool IsSource(const fs::path& path) {
  static const std::vector<std::string> kExtensions = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"};
  for (const auto& extension : kExtensions) {
    if (path.extension() == extension) return true;
  }
  return false;
}

// Qt's headers: <QWidget>, <QtCore/qstring.h>, <qglobal.h>.
bool IncludesQt(const std::string& line) {
  // Built once, since this runs for every line scanned. The anchor lets only blanks stand before
  // the #, so an include behind // does not match. The last branch needs ".h", which keeps <queue>
  // out although it starts with a small q.
  static const std::regex kQtInclude(
      R"(^\s*#\s*include\s*[<"](Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*[>"]|q[a-z]+\.h[>"]))");
  return std::regex_search(line, kQtInclude);
}

TEST(EngineWithoutQt, RecognisesQtIncludes) {
  EXPECT_TRUE(IncludesQt("#include <QWidget>"));
  EXPECT_TRUE(IncludesQt("  #  include \"QString\""));
  EXPECT_TRUE(IncludesQt("#include <QtCore/QObject>"));
  EXPECT_TRUE(IncludesQt("#include <qglobal.h>"));
  EXPECT_FALSE(IncludesQt("#include <queue>"));
  EXPECT_FALSE(IncludesQt("#include \"storage/text/size_text.h\""));
  EXPECT_FALSE(IncludesQt("// #include <QWidget> is not for here"));
}

TEST(EngineWithoutQt, NoEngineFolderIncludesQt) {
  const fs::path root = QX_SOURCE_DIR;
  const char* kEngineFolders[] = {"platform", "common",      "storage",   "deepscan",
                                  "service",  "scancontrol", "protection"};
  std::vector<std::string> offenders;
  size_t scanned = 0;
  for (const char* folder : kEngineFolders) {
    const fs::path top = root / folder;
    // A folder that is absent is passed over here; the count after the loop catches a wrong root.
    if (!fs::exists(top)) continue;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "ui" &&
          (std::string(folder) == "scancontrol" || std::string(folder) == "protection")) {
        // Keeps the iterator from descending into this ui folder. A ui folder under any other
        // engine folder is still scanned.
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || !IsSource(it->path())) continue;
      ++scanned;
      std::ifstream in(it->path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        if (IncludesQt(line))
          offenders.push_back(fs::relative(it->path(), root).string() + ":" + std::to_string(number));
      }
    }
  }
  // With a wrong root every folder is skipped and the list of offenders stays empty, so the check
  // below would pass having read nothing.
  EXPECT_GT(scanned, 100u) << "the engine folders were not found below " << root;
  EXPECT_TRUE(offenders.empty()) << "Qt included by the engine at " << ::testing::PrintToString(offenders);
}

}  // namespace
