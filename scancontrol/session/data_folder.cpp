/*
 * Builds paths as plain strings from the environment and, failing that, the user database. An
 * empty result at any step makes the final path empty, and no folder is looked up or created on
 * the way.
 */
#include "scancontrol/session/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "storage/disks/part.h"

namespace qx {
namespace {

constexpr char kProgramFolder[] = "Quarnex";

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  // Reached also when the lookup succeeds but finds no entry for the user.
  return {};
}

}  // namespace

std::string DataFolderPath() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') return std::string(dataHome) + "/" + kProgramFolder;
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/.local/share/" + kProgramFolder;
}

std::string AutomaticSessionPath(const CPart& part) {
  const std::string name = part.GetSessionFileName();
  const std::string folder = DataFolderPath();
  if (name.empty() || folder.empty()) return {};
  return folder + "/" + name;
}

}  // namespace qx
