// The rules of the results view that need no window.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <cstring>
#include <ctime>

#include "app/main/main_frame_actions.h"
#include "scancontrol/results/results_model.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "storage/text/path_helpers.h"

namespace qx {

// Builds the default name for a saved session, keeps the check marks of the results tree
// consistent, and judges whether a recovered file may be opened. A mark set on a folder is pushed
// down through its whole subtree and then carried up the parent folders, each of which is weighed
// again from its direct children. That upward step relies on the children's marks being set
// already. Marks live in the file and folder objects themselves, so these functions keep no state
// of their own.
QString DefaultSessionFileName(const std::u16string& displayName, const QDateTime& when) {
  const QDateTime local = when.toLocalTime();
  std::tm time{};
  time.tm_year = local.date().year() - 1900;
  time.tm_mon = local.date().month() - 1;
  time.tm_mday = local.date().day();
  time.tm_hour = local.time().hour();
  time.tm_min = local.time().minute();
  time.tm_sec = local.time().second();
  // Qt counts Monday to Sunday as 1 to 7, while tm counts from Sunday as 0: 7 % 7 gives 0, and
  // Monday stays 1.
  time.tm_wday = local.date().dayOfWeek() % 7;
  time.tm_yday = local.date().dayOfYear() - 1;
  time.tm_isdst = -1;
  char stamp[128] = {};
  // strftime returns 0 when the text does not fit and leaves the buffer undefined, hence the
  // reset. In an English locale, "Disk 1" on 5 March at 14:07 becomes "Disk 1 Mar-05
  // 14_07.qxwscan".
  if (std::strftime(stamp, sizeof stamp, "%b-%d %H_%M", &time) == 0) stamp[0] = '\0';
  QString name = QString::fromStdU16String(displayName) + QLatin1Char(' ') + QString::fromLocal8Bit(stamp) +
                 QStringLiteral(".qxwscan");
  // The pair goes first: replaced singly, "\r\n" would leave two spaces instead of one.
  name.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  name.replace(QLatin1Char('\r'), QLatin1Char(' '));
  name.replace(QLatin1Char('\n'), QLatin1Char(' '));
  name.replace(QLatin1Char('/'), QLatin1Char('-'));
  name.remove(QLatin1Char('\\'));
  return QString::fromStdU16String(CleanFoundPath(name.toStdU16String()));
}

void SetSubtreeCheckState(uint8_t state, const std::vector<CAbstract*>& children) {
  // An explicit stack instead of recursion, so a deeply nested tree cannot exhaust the call stack.
  // It holds pointers to the folders' own child lists, which must not change during the walk.
  std::vector<const std::vector<CAbstract*>*> pending{&children};
  while (!pending.empty()) {
    const std::vector<CAbstract*>* list = pending.back();
    pending.pop_back();
    const uint8_t mark = state == 1 ? 1 : 0;
    for (CAbstract* child : *list) {
      // Files are most of a tree: asked for first.
      if (auto* file = dynamic_cast<CAbstractFile*>(child)) {
        file->checked = mark;
      } else if (auto* folder = dynamic_cast<CAbstractFolder*>(child)) {
        folder->checkState = state;
        pending.push_back(&folder->children);
      }
    }
  }
}

namespace {

// Whether a folder whose children are `children` is mixed for `state`.
bool Mixed(const CAbstractFolder& folder, uint8_t state) {
  // Only direct children are looked at, since each subfolder's checkState already sums up what
  // lies below it. One child that disagrees with `state` settles the answer.
  for (CAbstract* child : folder.children) {
    if (auto* file = dynamic_cast<CAbstractFile*>(child)) {
      if (file->checked != state) return true;
    } else if (auto* sub = dynamic_cast<CAbstractFolder*>(child)) {
      const uint8_t s = sub->checkState;
      if (s == FolderCheckSome) return true;
      // A folder not computed yet counts as unchecked.
      if (state == 1 && (s == FolderCheckUnknown || s == FolderCheckNone)) return true;
      if (state == 0 && s == FolderCheckAll) return true;
    }
  }
  return false;
}

}  // namespace

void ToggleCheck(ResultsModel& model, CAbstract* object, uint32_t resultKind) {
  uint8_t state = 0;
  std::u16string path;
  if (auto* folder = dynamic_cast<CAbstractFolder*>(object)) {
    // A partly checked or not yet computed folder becomes checked; only a fully checked one is
    // cleared.
    state = folder->checkState == FolderCheckAll ? 0 : 1;
    folder->checkState = state;
    SetSubtreeCheckState(state, folder->children);
    path = GetParentFolder(folder->path);
  } else if (auto* file = dynamic_cast<CAbstractFile*>(object)) {
    file->checked = file->checked ? 0 : 1;
    state = file->checked;
    path = GetParentFolder(model.TreePath(*file, resultKind));
  } else {
    return;
  }
  // Up the path map; every step is a strictly shorter path, so the walk ends.
  for (CAbstractFolder* folder = model.FindFolder(path); folder;) {
    // A folder that already has this state needs no change, and neither do those above it.
    // Otherwise, with files x checked and y not, checking y makes the folder 1, while clearing one
    // of two checked files makes it FolderCheckSome.
    if (folder->checkState == state) break;
    folder->checkState = Mixed(*folder, state) ? uint8_t(FolderCheckSome) : state;
    const std::u16string parent = GetParentFolder(folder->path);
    if (parent.size() >= folder->path.size()) break;
    folder = model.FindFolder(parent);
  }
}

void SetAllChecks(ResultsModel& model, uint8_t state) {
  for (CAbstract* item : model.TopLevelItems()) {
    if (auto* folder = dynamic_cast<CAbstractFolder*>(item)) {
      folder->checkState = state;
      SetSubtreeCheckState(state, folder->children);
    } else if (auto* file = dynamic_cast<CAbstractFile*>(item)) {
      file->checked = state != 0 ? 1 : 0;
    }
  }
}

std::string RecoveredFileOpenProblem(const std::string& path) {
  // The file is opened without following a link, and judged by what it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string("it cannot be opened: ") + std::strerror(errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return "it is not a regular file";
  }
  char head[2] = {};
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return "it may be run (an execute bit is set)";
  if (got == 2 && head[0] == '#' && head[1] == '!') return "it is a script";
  // Only the part after the last dot counts, in lower case: "setup.tar.SH" gives "sh". An empty
  // result means that no objection was found.
  const QString suffix = QFileInfo(QString::fromStdString(path)).suffix().toLower();
  static const QStringList kRunnable = {QStringLiteral("desktop"), QStringLiteral("sh"), QStringLiteral("bash"),
                                        QStringLiteral("run"), QStringLiteral("bin"), QStringLiteral("appimage"),
                                        QStringLiteral("jar"), QStringLiteral("py"), QStringLiteral("pl"),
                                        QStringLiteral("exe"), QStringLiteral("msi"), QStringLiteral("bat"),
                                        QStringLiteral("cmd"), QStringLiteral("com"), QStringLiteral("deb"),
                                        QStringLiteral("rpm")};
  if (kRunnable.contains(suffix)) return "its kind can be run (." + suffix.toStdString() + ")";
  return {};
}

}  // namespace qx
