// Hostile arguments: FIFOs, folders and device nodes as scan sources, empty
// and overlong paths, impossible numbers. Every command answers with a clear
// line on stderr and exit 2, never an abort or a hang; every command takes
// --help.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace qx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// stderr is one record a line: nothing may run into the next line.
void ExpectWholeLines(const std::string& err, const std::string& what) {
  // A carriage return would send a terminal back to the start of the line, so the text after it
  // would overwrite the record.
  EXPECT_EQ(err.find('\r'), std::string::npos) << what << ": " << err;
  // No output at all passes; the guard is needed because back() on an empty string is undefined.
  if (!err.empty()) {
    EXPECT_EQ(err.back(), '\n') << what << ": " << err;
  }
}

// Runs a table of bad command lines against one good FAT image and checks the same things for
// each: no timeout, exit 2, the expected reason on stderr, whole lines. The image must come
// through all of them unchanged.
TEST(HostileArguments, BadSourcesAndPathsAreRefusedWithOneClearError) {
  TempDir dir("qx-args");
  const std::string fifo = dir.File("fifo");
  // Nothing ever opens the writing end, so a plain blocking open of this FIFO for reading would
  // wait forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string image = dir.File("fat.img");
  QX_REQUIRE_FIXTURE(MakeFatImage(image, {32, 40 * kMiB, 512, 1}, {{"a.txt", "alpha"}}));
  // 300 bytes in one path component is over the 255 that Linux file systems commonly allow, so
  // creating it fails with ENAMETOOLONG.
  const std::string longName = dir.File(std::string(300, 'x'));
  const std::string out = dir.File("out");

  struct Case {
    std::vector<std::string> arguments;
    // Looked for anywhere in stderr, so a case pins the reason and not the whole message.
    std::string says;
  };
  // A vector and not a fixed array, because the device node cases are appended below when the node
  // can be made.
  std::vector<Case> cases = {
      {{"find-partitions", fifo}, "not a regular file or block device"},
      {{"scan-info", fifo}, "neither a regular file nor a block device"},
      {{"quick", fifo}, "not a regular file or block device"},
      {{"recover", fifo, "--out", out}, "not a regular file or block device"},
      {{"deep", fifo, "--out", out}, "not a regular file or block device"},
      {{"disks", "--image", fifo}, "not a readable disk image"},
      {{"find-partitions", dir.Path()}, "Is a directory"},
      {{"quick", dir.Path()}, "Is a directory"},
      {{"disks", "--image", ""}, "--image needs a file name"},
      {{"quick", ""}, "usage: qxscan quick"},
      {{"load", fifo}, "no saved scan there"},
      {{"load", ""}, "usage: qxscan load"},
      {{"load", image, "--disk", fifo}, "not a regular file or block device"},
      {{"recover", image, "--out", longName}, "File name too long"},
      {{"deep", image, "--out", longName}, "File name too long"},
      {{"quick", image, "--save", ""}, "--save needs a file name"},
      // --all, so the scan has a file to save: a scan that found nothing
      // writes nothing and succeeds.
      {{"quick", image, "--all", "--save", longName}, "File name too long"},
      {{"quick", image, "--sector-size", "0"}, "--sector-size"},
      {{"recover", image, "--sector-size", "1000", "--out", out}, "--sector-size"},
      {{"find-partitions", image, "--sector-size", "0"}, "multiple of 512"},
  };
  // A scratch character device node (never one in /dev) as a source.
  const std::string node = dir.File("null");
  // mknod of a device needs privilege and can fail even for root, as in a container; these cases
  // are then left out and the rest still run.
  if (geteuid() == 0 && mknod(node.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0) {
    cases.push_back({{"quick", node}, "not a regular file or block device"});
    cases.push_back({{"find-partitions", node}, "not a regular file or block device"});
    cases.push_back({{"deep", node, "--out", out}, "not a regular file or block device"});
  }
  // Taken before the first command, since some cases name the image together with an output
  // option.
  const std::string md5 = Md5OfFile(image);
  for (const Case& c : cases) {
    const std::string what = c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : "");
    // The limit of 20 turns a command stuck on the FIFO into a failed check instead of a stalled
    // test run.
    CommandResult run = RunQxscan(QXSCAN_PATH, c.arguments, 20);
    EXPECT_FALSE(run.timedOut) << what;
    EXPECT_EQ(run.exitCode, 2) << what << run.Describe();
    EXPECT_NE(run.err.find(c.says), std::string::npos) << what << ": " << run.err;
    // The C++ runtime prints this when an exception goes uncaught.
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << what;
    ExpectWholeLines(run.err, what);
  }
  EXPECT_EQ(Md5OfFile(image), md5);
}

TEST(HostileArguments, EveryCommandTakesHelp) {
  // Each literal is copied into a std::string because the usage check joins it to another literal
  // with +.
  for (const std::string command : {"quick", "recover", "deep", "resume", "load", "disks", "find-partitions",
                                    "scan-info", "version", "write-scan"}) {
    CommandResult run = RunQxscan(QXSCAN_PATH, {command, "--help"});
    EXPECT_EQ(run.exitCode, 0) << command << run.Describe();
    // rfind with position 0 tries only the start of the text, so this is a prefix test: the usage
    // line must come first, and on stdout.
    EXPECT_EQ(run.out.rfind("usage: qxscan " + command, 0), 0u) << run.out;
  }
  // The usage lines say what parses: an image, or --disk IMAGE with --part.
  CommandResult help = RunQxscan(QXSCAN_PATH, {"quick", "--help"});
  EXPECT_NE(help.out.find("(IMAGE | --disk IMAGE) [--offset BYTES | --part N]"), std::string::npos)
      << help.out;
}

TEST(HostileArguments, QuickOnAPartitionedDiskSaysHowToPickAPartition) {
  TempDir dir("qx-parted");
  const std::string disk = dir.File("disk.img");
  const std::string part = dir.File("part.img");
  // 81920 sectors of 512 bytes are 40 MiB, exactly the size of the FAT image made next.
  QX_REQUIRE_FIXTURE(MakePartitionedImage(disk, 48 * kMiB, PartitionTable::kMbr, {{2048, 81920, "c", ""}}));
  QX_REQUIRE_FIXTURE(MakeFatImage(part, {32, 40 * kMiB, 512, 1}, {{"a.txt", "alpha"}}));
  // Sector 2048 is byte 1048576, where the partition table says the partition starts.
  QX_REQUIRE_FIXTURE(WriteImageAt(disk, part, 2048 * 512));
  CommandResult whole = RunQxscan(QXSCAN_PATH, {"quick", disk});
  EXPECT_EQ(whole.exitCode, 2) << whole.Describe();
  // The refusal has to name both the option that picks a partition and the command that lists
  // them.
  EXPECT_NE(whole.err.find("--part N"), std::string::npos) << whole.err;
  EXPECT_NE(whole.err.find("qxscan disks --image"), std::string::npos) << whole.err;
  ExpectWholeLines(whole.err, "quick disk");
  EXPECT_EQ(whole.err.find("physicalNumber"), std::string::npos);

  // The only partition is number 2, because the unallocated gap before sector 2048 counts as 1.
  // The file was never deleted, hence --all.
  CommandResult picked = RunQxscan(QXSCAN_PATH, {"quick", "--disk", disk, "--part", "2", "--all"});
  EXPECT_TRUE(picked.Ok()) << picked.Describe();
  EXPECT_NE(picked.out.find("\\a.txt"), std::string::npos) << picked.out;
  ExpectWholeLines(picked.err, "quick --part");
}

}  // namespace
}  // namespace qx::test
