// The folder of QX's single-instance lock and socket: one that only the user
// QX runs as can change. $XDG_RUNTIME_DIR qualifies only when it is that
// user's, as Qt checks its own runtime location: a real folder (not a link),
// owned by the user, writable by no one else, in a parent from which no one
// else can move it away. A root QX started with another user's environment
// (su without "-", sudo -E) would otherwise work in that user's folder, where
// the user can plant a lock and a socket of their own and be handed every
// path root opens. When it does not qualify, QX uses a folder of its own,
// "quarnex-<uid>" in the temporary folder, made with mode 0700 and checked
// the same way.
#pragma once

#include <QString>

#include <sys/types.h>

namespace qx {

// Empty when `path` is a folder that only `uid` can change; else why not.
QString WhyNotPrivateFolder(const QString& path, uid_t uid);

struct RuntimeFolderChoice {
  QString path;     // empty when no folder qualifies
  QString problem;  // why none qualifies
  QString note;     // why $XDG_RUNTIME_DIR was passed over (for the log)
};

// The folder for the user this process runs as (its effective uid).
RuntimeFolderChoice ChooseRuntimeFolder();

}  // namespace qx
