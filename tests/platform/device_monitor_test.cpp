#include "platform/device_monitor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace qx::platform {
namespace {

// The fallback of systems without udev: a change of /proc/partitions's text
// (a loop device set up or removed) is seen once, on the next poll.
TEST(DeviceMonitor, PartitionsFileChangesAreSeenOnce) {
  char folder[] = "/tmp/qx-devmon-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/partitions";
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
  write("major minor  #blocks  name\n\n   8        0  1000 sda\n");
  DeviceMonitor monitor(path, /*useUdev=*/false);
  EXPECT_EQ(monitor.Fd(), -1);
  EXPECT_FALSE(monitor.Drain());
  EXPECT_FALSE(monitor.PartitionsChanged());  // the first reading
  EXPECT_FALSE(monitor.PartitionsChanged());
  write("major minor  #blocks  name\n\n   8        0  1000 sda\n   7        0  2048 loop0\n");
  EXPECT_TRUE(monitor.PartitionsChanged());
  EXPECT_FALSE(monitor.PartitionsChanged());
  std::remove(path.c_str());  // unreadable reads as empty: a change
  EXPECT_TRUE(monitor.PartitionsChanged());
  EXPECT_FALSE(monitor.PartitionsChanged());
  std::remove(folder);
}

}  // namespace
}  // namespace qx::platform
