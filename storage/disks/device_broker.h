// What opens a disk this process has no right to open itself: the system's
// broker of disk access (udisks2 on a Linux desktop, which asks polkit and
// may ask the user for an administrator's consent). The disk list asks it
// only after the protection service and a direct open failed for lack of
// rights (EACCES, EPERM).
//
// The program's implementation lives above the engine (it speaks D-Bus);
// tests hand in their own.
//
// Called on the thread that refreshes the disk list.
#pragma once

#include <string>

namespace qx {

class DeviceBroker {
 public:
  virtual ~DeviceBroker() = default;
  // A read-only descriptor of `devicePath` (a block device, or a regular
  // file standing in for one), owned by the caller; -1 with the reason in
  // `why` when the broker is missing, refuses, or hands over anything else.
  virtual int OpenReadOnly(const std::string& devicePath, std::string* why) = 0;
};

}  // namespace qx
