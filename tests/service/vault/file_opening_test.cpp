// The link-free path resolution behind "os/handle" for callers other than
// root, by openat2 and by the component walk used where the kernel has no
// openat2: a link at any place of the path fails with ELOOP, whatever it
// points at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "common/mps/unique_fd.h"
#include "service/pipe/file_opening.h"
#include "tests/support/support.h"

namespace qx::service {
namespace {

TEST(OpenPathWithoutLinks, ALinkAnywhereIsRefusedByBothResolutions) {
  qx::test::TempDir dir("no-links");
  dir.MakeSubdir("real/inner");
  std::ofstream(dir.File("real/inner/file")) << "x";
  ASSERT_EQ(::symlink(dir.File("real").c_str(), dir.File("linked").c_str()), 0);
  ASSERT_EQ(::symlink("inner", dir.File("real/inner-link").c_str()), 0);
  ASSERT_EQ(::symlink("file", dir.File("real/inner/file-link").c_str()), 0);
  struct stat target;
  ASSERT_EQ(::stat(dir.File("real/inner/file").c_str(), &target), 0);

  struct Case {
    std::string path;
    int error;  // 0: opens the file
  } cases[] = {
      {dir.File("real/inner/file"), 0},          {dir.File("real//inner/./file"), 0},
      {dir.File("real/inner/../inner/file"), 0}, {dir.File("linked/inner/file"), ELOOP},
      {dir.File("real/inner-link/file"), ELOOP}, {dir.File("real/inner/file/x"), ENOTDIR},
      {dir.File("real/missing"), ENOENT},        {"relative/path", EINVAL},
  };
  for (const bool useOpenat2 : {true, false}) {
    for (const Case& c : cases) {
      errno = 0;
      UniqueFd fd(OpenPathWithoutLinks(c.path, useOpenat2));
      const std::string what = c.path + (useOpenat2 ? " (openat2)" : " (walk)");
      if (c.error == 0) {
        ASSERT_GE(fd.get(), 0) << what << ": " << std::strerror(errno);
        struct stat st;
        ASSERT_EQ(::fstat(fd.get(), &st), 0);
        EXPECT_EQ(st.st_ino, target.st_ino) << what;
      } else {
        EXPECT_LT(fd.get(), 0) << what;
        EXPECT_EQ(errno, c.error) << what << ": " << std::strerror(errno);
      }
    }
    // A link as the last component is opened as the link itself (O_PATH,
    // O_NOFOLLOW) or refused; never as its target.
    UniqueFd last(OpenPathWithoutLinks(dir.File("real/inner/file-link"), useOpenat2));
    struct stat st;
    if (last.get() >= 0) {
      ASSERT_EQ(::fstat(last.get(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_EQ(errno, ELOOP);
    }
  }
}

// As a caller other than root (taken on by a thread of its own while the
// test runs as root): the caller's read permission decides for files, the
// disk list for block devices, and the service thread keeps its own ids.
TEST(OpenFileForPeer, TheCallersRightsDecideAndTheServiceKeepsItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on another user's ids";
  qx::test::TempDir dir("peer-open");
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string open = dir.File("open.txt");
  const std::string secret = dir.File("secret.txt");
  std::ofstream(open) << "o";
  std::ofstream(secret) << "s";
  ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string device = dir.File("device");
  ASSERT_EQ(::mknod(device.c_str(), S_IFBLK | 0600, makedev(7, 1048001)), 0);
  const PeerCredentials nobody{::getpid(), 65534, 65534, {65534}};

  ErrorState state;
  EXPECT_GE(OpenFileForPeer(open, nobody, &state).get(), 0) << state.text();
  state.clear();
  EXPECT_LT(OpenFileForPeer(secret, nobody, &state).get(), 0);
  EXPECT_NE(state.text().find("may not read it"), std::string::npos) << state.text();
  state.clear();
  EXPECT_LT(OpenFileForPeer(device, nobody, &state, [](dev_t) { return false; }).get(), 0);
  EXPECT_NE(state.text().find("not in the system's disk list"), std::string::npos) << state.text();
  // Listed: the service opens it with its own rights (the node is root's
  // alone); no such device exists behind these numbers, so the opening
  // itself fails, after the list allowed it.
  state.clear();
  dev_t asked = 0;
  OpenFileForPeer(device, nobody, &state, [&](dev_t d) {
    asked = d;
    return true;
  });
  EXPECT_EQ(asked, makedev(7, 1048001));
  EXPECT_EQ(state.text().find("disk list"), std::string::npos) << state.text();
  // Root keeps today's behaviour.
  state.clear();
  EXPECT_GE(OpenFileForPeer(secret, PeerCredentials{::getpid(), 0, 0, {0}}, &state).get(), 0) << state.text();
  // The ids were the worker thread's alone.
  UniqueFd again(::open(secret.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_GE(again.get(), 0);
}

}  // namespace
}  // namespace qx::service
