// The disk broker of a Linux desktop: udisks2 over the system bus. For a
// disk this user may not open, it asks udisks2 to open the block device
// read-only (org.freedesktop.UDisks2.Block.OpenDevice with mode "r", or
// OpenForBackup where the running udisks2 has no OpenDevice); udisks2 asks
// polkit, which may ask the user for an administrator's consent, and hands
// back a descriptor. Only a read-only descriptor of a block device (or of a
// regular file standing in for one) is taken: anything else is closed and
// refused. No helper of our own, no setuid, no change of permissions.
//
// A disk refused once is not asked for again in this run, so a refresh of
// the disk list does not bring the consent dialog back for every disk.
//
// The disk list's refresh on the GUI thread, and the opening of a handed-over
// image on a worker: any thread; the call waits for the answer, the user's
// consent included.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <mutex>
#include <set>
#include <string>

#include "storage/disks/device_broker.h"

namespace qx {

class UDisksBroker final : public DeviceBroker {
 public:
  // `bus`: the system bus (DBUS_SYSTEM_BUS_ADDRESS moves it, as tests do).
  explicit UDisksBroker(QDBusConnection bus = QDBusConnection::systemBus(), int timeoutMs = 120000);

  int OpenReadOnly(const std::string& devicePath, std::string* why) override;

  // The object path udisks2 gives a block device's kernel name ("sdb" ->
  // /org/freedesktop/UDisks2/block_devices/sdb; other bytes as _xx).
  static QString BlockObjectPath(const QString& kernelName);

 private:
  QString FindBlockObject(const QString& devicePath, std::string* why);

  QDBusConnection bus_;
  int timeoutMs_;
  std::mutex refusedMutex_;
  std::set<std::string> refused_;  // under refusedMutex_
};

}  // namespace qx
