// The service socket of a real vaultd in console mode, protecting an ext4
// test volume: every function's answer, the file opening with its
// descriptor, streamed dead records, and peers that are not allowed.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "common/mps/mps_client.h"
#include "common/mps/socket_access.h"
#include "service/devices/mount_table_source.h"
#include "service/store/dead_record_dict.h"
#include "service/vault/volume_geometry.h"
#include "tests/service/store_test_support.h"
#include "tests/service/vault/protected_volume.h"

namespace qx::service {
namespace {

using namespace std::chrono_literals;
// Only a vaultd that lost an event or hangs runs into it.
constexpr std::chrono::milliseconds kBound = 60s;

// What one call came back with. The defaults stand for a call that got no answer in time. With
// `delivered` set and `status` false, the service refused the call or its answer did not parse.
// `message` owns the dictionary, so pointers read from `dict` are good only while the Answer
// lives.
struct Answer {
  bool delivered = false;  // an answer frame arrived
  bool status = false;
  std::string cause;
  std::unique_ptr<MpsMessage> message;  // the answer, its dictionary parsed
};

using Builder = std::function<void(Value* dict)>;

// Turns the asynchronous MpsClient into blocking calls: Send() posts a message and waits for its
// completion, while notifications arriving on the same connection are decoded by Incoming() and
// collected in `notified_`. Several threads may call at once, since each call has a promise of its
// own.
class Client {
 public:
  Client(Agency& agency, const std::string& socket) : client_(agency, socket, Incoming()) {}

  // An empty `path` or `function` makes a call that lacks a usable string under that key, which
  // RoutingFailures needs. `build` runs last, on the finished dictionary, to add the arguments of
  // the function called.
  Answer Call(const std::string& path, const std::string& function, const Builder& build = nullptr) {
    ErrorState state;
    std::unique_ptr<MpsMessage> call = createCall__mps(path, function, &state);
    if (path.empty()) removeEntry(call->dict, "sNsPath");
    if (function.empty()) removeEntry(call->dict, "sNsFunc");
    if (build) build(call->dict);
    return Send(std::move(call));
  }
  // The promise is shared by this frame and the completion because the wait ends after kBound: an
  // answer that comes later still finds a promise to fulfil, not a variable of a function that has
  // returned.
  Answer Send(std::unique_ptr<MpsMessage> call) {
    auto promise = std::make_shared<std::promise<Answer>>();
    call->completion = [promise](bool ok, std::unique_ptr<MpsMessage> message, ErrorState*) {
      Answer answer;
      // When the call fails, `answer` keeps its defaults and the promise is fulfilled all the
      // same, so the waiting thread learns of it at once and does not sit out kBound.
      if (ok && message && message->answer) {
        answer.delivered = true;
        answer.message = std::move(message->answer);
        ErrorState parse;
        if (parseBody__mps(answer.message.get(), &parse)) {
          int32_t status = 0;
          retrieveInt__value(answer.message->dict, "fStatus", &status);
          answer.status = status != 0;
          std::string_view cause;
          if (retrieveString__value(answer.message->dict, "sCause", &cause))
            answer.cause = std::string(cause);
        }
      }
      promise->set_value(std::move(answer));
    };
    client_.postCall(std::move(call));
    // The completion may have run by now. That does no harm, for the promise keeps its value until
    // the future asks for it.
    auto future = promise->get_future();
    if (future.wait_for(kBound) != std::future_status::ready) return {};
    return future.get();
  }
  // Gives a copy made under the lock, as the handler may append from another thread. The tests
  // read it right after an enumeration's answer, which relies on the notifications having been
  // handled before that answer.
  std::vector<DeadRecord> notifications() {
    std::lock_guard lock(mutex_);
    return notified_;
  }

 private:
  static void removeEntry(Value* dict, const char* key) {
    // A call without the key: an empty dictionary in its place is still a
    // missing string.
    ErrorState state;
    placeDict__value(dict, key, &state);
  }
  // Decodes a notification of a walk back into a DeadRecord, the type the store's own cursor
  // gives, so that a test can compare the two with ==. Messages of another kind and bodies that do
  // not parse are passed over.
  MpsConnection::IncomingHandler Incoming() {
    return [this](std::unique_ptr<MpsMessage>& message, MpsConnection&, ErrorState*) {
      ErrorState state;
      if (message->kind != MessageKind::Notification || !parseBody__mps(message.get(), &state)) return false;
      DeadRecord record;
      std::string_view text;
      retrieveString__value(message->dict, "sFolder", &text);
      record.folder = std::string(text);
      retrieveString__value(message->dict, "sFile", &text);
      record.name = std::string(text);
      int64_t size = 0;
      retrieveInt64__value(message->dict, "nSize", &size);
      record.size = static_cast<uint64_t>(size);
      // The deletion time travels as a signed 32-bit number under "dtModf". The cast back is
      // modulo 2^32, so a time past 2^31 survives: 3000000000 would arrive as -1294967296 and
      // become 3000000000 again.
      int32_t deleted = 0;
      retrieveInt__value(message->dict, "dtModf", &deleted);
      record.deletion_time = static_cast<uint32_t>(deleted);
      Value* offsets = nullptr;
      Value* extents = nullptr;
      if (retrieveDict__value(message->dict, "rgOffsets", &offsets) &&
          retrieveDict__value(message->dict, "rgExtents", &extents)) {
        Value* start = nullptr;
        Value* length = nullptr;
        // Run i is made of entry i of both arrays. The loop ends at the first index that one of
        // them lacks, so an offset without a length adds no run.
        for (uint32_t i = 0; retrieveChildAt__value(offsets, i, &start) && retrieveChildAt__value(extents, i, &length);
             ++i) {
          Run run;
          readInt__value(start, &run.start, 8);
          readInt__value(length, &run.length, 8);
          record.runs.push_back(run);
        }
      }
      // Each kind under its own key.
      int64_t check = 0;
      // The key that is present decides the kind put into the record. With neither key
      // `content_check` stays empty, which keeps a record without a check different from one whose
      // check is 0.
      if (retrieveInt64__value(message->dict, "nContentCheck2", &check))
        record.content_check =
            KindedContentCheck{kWholeTo256KiBContentCheckKind, static_cast<uint64_t>(check)};
      if (retrieveInt64__value(message->dict, "nContentCheck3", &check))
        record.content_check = KindedContentCheck{kContentCheckKind, static_cast<uint64_t>(check)};
      // Held for the append alone; the decoding above works on local variables.
      std::lock_guard lock(mutex_);
      notified_.push_back(record);
      return false;  // released by the connection
    };
  }

  std::mutex mutex_;
  std::vector<DeadRecord> notified_;
  // Declared last on purpose: it is built after the mutex and the list, and destroyed before them,
  // so its handler never runs on members that are gone.
  MpsClient client_;
};

// Builder that names the volume a call is about; what goes under "sDevicePath" is the volume's id.
// `more` then adds further arguments to the same dictionary. Both are captured by value, so the
// builder can be kept and used for several calls.
Builder Device(const std::string& id, Builder more = nullptr) {
  return [id, more](Value* dict) {
    ErrorState state;
    placeString__value(dict, "sDevicePath", id, &state);
    if (more) more(dict);
  };
}

// Starts a vaultd of its own for each test, over a fresh ext4 volume with five files in the
// protected folder "/docs", and connects one client to it. TearDown() also checks that vaultd ends
// with status 0, so a failing shutdown fails whichever test came before it.
class ServiceSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_FIXTURE(volume_.Make());
    std::filesystem::create_directories(volume_.At("docs"));
    // The sizes run from 5000 to 9000 in steps of 1000, one for each file, so that a record's size
    // can be checked against the digit in its name.
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(test_volume::WriteRandomFile(volume_.At("docs/f" + std::to_string(i)), 5000 + 1000 * i));
    ASSERT_TRUE(test_volume::Protect(volume_.root(), {"/docs"}, dir_.File("quarnex.conf")));
    // The last moment at which the store can be written by the test itself: the volume is mounted
    // and protected, and vaultd does not hold the store yet.
    BeforeStart();
    struct stat root;
    ASSERT_EQ(::stat(volume_.root().c_str(), &root), 0);
    // Finds the volume by the device number of its mounted root, with the resolver of the service
    // code, so that `id_` is the id under which vaultd is asked for this volume.
    auto identity = MakeSystemVolumeIdentityResolver()->Resolve(major(root.st_dev), minor(root.st_dev));
    ASSERT_TRUE(identity);
    id_ = identity->id;
    // The variables point vaultd at a socket and a settings file in the test's own folder, so that
    // a vaultd installed on the machine and its settings stay out of the test.
    ASSERT_TRUE(
        vaultd_.Start({VAULTD_PATH, "--console"}, {{"QUARNEX_VAULTD_SOCKET", socket_},
                                                   {"QUARNEX_SETTINGS_FILE", dir_.File("quarnex.conf")},
                                                   {kTestExt4Variable, dir_.Path()}}));
    // Waits until the analyzer has gone over the volume. A test that deleted files earlier could
    // find no live record of them to turn into a dead one.
    ASSERT_TRUE(vaultd_.WaitForError("Analyzer ends\n", kBound)) << vaultd_.Error();
    agency_ = Agency::create();
    ASSERT_TRUE(agency_->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
    client_ = std::make_unique<Client>(*agency_, socket_);
  }
  virtual void BeforeStart() {}
  // GoogleTest calls this even when SetUp() stopped at a failed assertion, hence the checks for an
  // agency and a process that may not exist. The client goes before the agency's threads stop,
  // since it was built on that agency.
  void TearDown() override {
    client_.reset();
    if (agency_) agency_->stopThreads();
    if (vaultd_.Pid() > 0) {
      vaultd_.Signal(SIGTERM);
      EXPECT_EQ(vaultd_.WaitForExit(kBound), 0) << vaultd_.Error();
    }
  }

  // The order of the members matters: the volume and the socket path are made from `dir_`, which
  // therefore comes first. Destruction runs the other way, so the client goes before its agency,
  // vaultd before the volume it has open, and the folder last.
  qx::test::TempDir dir_{"service-socket"};
  test_volume::Ext4Volume volume_{dir_};
  std::string socket_ = dir_.File("vaultd.sock");
  std::string id_;
  qx::test::ChildProcess vaultd_;
  std::unique_ptr<Agency> agency_;
  std::unique_ptr<Client> client_;
};

// The cases also pin down which complaint comes first. With both keys missing it is the path;
// enumRecords on the made-up volume "x" complains of the callback, not of the volume; and
// "os/handle" asks for the file path before it objects to the function "anything".
TEST_F(ServiceSocket, RoutingFailures) {
  struct Case {
    std::string path, function;
    Builder build;
    std::string cause;
  } cases[] = {
      {"", "", nullptr, "sPath slot is absent."},
      {"conf/control", "", nullptr, "sFunc slot is absent."},
      {"vault/control", "", nullptr, "sFunc slot is absent."},
      {"x/y", "f", nullptr, "Unknown ns path 'x/y'."},
      {"conf/control", "nope", nullptr, "Unknown conf function 'nope'."},
      {"vault/control", "RetrieveInfo", nullptr, "Unknown vault function 'RetrieveInfo'."},
      {"vault/control", "retrieveInfo", nullptr, "No file path."},
      {"vault/control", "retrieveInfo", Device("no-such-volume"), "Vault with given path is not found."},
      {"conf/control", "retrieveVaultConf", Device("no-such-volume"), "Vault with given path is not found."},
      {"vault/control", "enumRecords", Device("x"), "No visit callback."},
      {"os/handle", "anything", nullptr, "No file path."},
  };
  // `cause` is looked for as a part of the answer's text, so words around it may change.
  // `delivered` is asserted first because a refusal has to arrive as an answer, not as a dropped
  // connection.
  for (const Case& c : cases) {
    const Answer answer = client_->Call(c.path, c.function, c.build);
    ASSERT_TRUE(answer.delivered) << c.path << "/" << c.function;
    EXPECT_FALSE(answer.status) << c.path << "/" << c.function;
    EXPECT_NE(answer.cause.find(c.cause), std::string::npos)
        << c.path << "/" << c.function << ": " << answer.cause;
  }
}

TEST_F(ServiceSocket, ConfigurationAndInfo) {
  Answer global = client_->Call("conf/control", "retrieveGlobalConf");
  ASSERT_TRUE(global.status) << global.cause;
  bool active = false;
  EXPECT_TRUE(retrieveBool__value(global.message->dict, "isActive", &active) && active);
  std::string_view echoed;
  EXPECT_FALSE(retrieveString__value(global.message->dict, "sNsFunc", &echoed));  // a dictionary of its own

  // Without "isActive" the switch is written as it is and every vault restarts.
  std::filesystem::remove(dir_.File("quarnex.conf"));
  EXPECT_TRUE(client_->Call("conf/control", "placeGlobalConf").status);
  // The file was removed just above, so its being there again shows that the call wrote it.
  EXPECT_TRUE(std::filesystem::exists(dir_.File("quarnex.conf")));

  Answer conf = client_->Call("conf/control", "retrieveVaultConf", Device(id_));
  ASSERT_TRUE(conf.status) << conf.cause;
  Value* mdata = nullptr;
  ASSERT_TRUE(retrieveDict__value(conf.message->dict, "mdata", &mdata));
  int32_t isActive = 0;
  EXPECT_TRUE(retrieveInt__value(mdata, "isActive", &isActive) && isActive == 1);

  // The same configuration again leaves "pref.plist" untouched.
  const auto written = std::filesystem::last_write_time(volume_.At(".zentavo/pref.plist"));
  // Lets the clock move on, so that a rewrite would show as another modification time. Without the
  // pause, a file written twice within one tick of the file system's clock could look untouched.
  std::this_thread::sleep_for(20ms);
  Answer placed =
      client_->Call("conf/control", "placeVaultConf", Device(id_, [&](Value* dict) {
                      // `mdata` belongs to the document of `conf`, so it is cloned into the
                      // document of the new call. The captures by reference hold because Call()
                      // runs the builder before it returns, while `conf` is still there.
                      ErrorState state;
                      placeChild__value(dict, "mdata", 5,
                                        cloneValue__value(mdata, documentOf__value(dict), &state), &state);
                    }));
  EXPECT_TRUE(placed.status) << placed.cause;
  EXPECT_EQ(std::filesystem::last_write_time(volume_.At(".zentavo/pref.plist")), written);

  ASSERT_TRUE(vaultd_.WaitForError("Analyzer ends\n", kBound));
  Answer info;
  // The vaults were restarted above and may still be counting, so the number of files is polled:
  // up to 100 questions with 100 ms between them, about 10 s. If it never gets to 5, the EXPECT_EQ
  // further down reports the last count.
  for (int attempt = 0; attempt < 100; ++attempt) {
    info = client_->Call("vault/control", "retrieveInfo", Device(id_));
    ASSERT_TRUE(info.status) << info.cause;
    Value* data = nullptr;
    ASSERT_TRUE(retrieveDict__value(info.message->dict, "oMdata", &data));
    int32_t files = 0;
    retrieveInt__value(data, "nLiveFilesCount", &files);
    if (files == 5) break;
    std::this_thread::sleep_for(100ms);
  }
  Value* data = nullptr;
  ASSERT_TRUE(retrieveDict__value(info.message->dict, "oMdata", &data));
  // `opened`, `vaultActive` and `dead` start at values that would fail the checks, so a key
  // missing from the answer cannot pass for a good one. For "fIsAnalyzing" and the folder count
  // the test asks just that they are present.
  bool opened = false, analyzing = true, vaultActive = false;
  int32_t files = 0, folders = 0, dead = -1;
  int64_t modified = 0;
  EXPECT_TRUE(retrieveBool__value(data, "fIsOpened", &opened) && opened);
  EXPECT_TRUE(retrieveInt__value(data, "nLiveFilesCount", &files));
  EXPECT_EQ(files, 5);
  EXPECT_TRUE(retrieveInt__value(data, "nLiveFolderCount", &folders));
  EXPECT_TRUE(retrieveInt__value(data, "nDeadFilesCount", &dead));
  EXPECT_EQ(dead, 0);
  EXPECT_TRUE(retrieveBool__value(data, "fIsAnalyzing", &analyzing));
  EXPECT_TRUE(retrieveInt64__value(data, "dtModificationTime", &modified));
  EXPECT_GT(modified, 0);
  EXPECT_TRUE(retrieveBool__value(data, "fIsActive", &vaultActive) && vaultActive);
}

// Follows dead records through their life on one vault: none at first, five after the deletions,
// none after the erasure, and at last no vault. Each step builds on the state the one before it
// left.
TEST_F(ServiceSocket, EnumerationEraseAndRemove) {
  // The callback is a dictionary under "fnVisit" with a path of its own, "visit/records". The
  // records come as notifications on the calling connection, and the answer to the call closes the
  // walk.
  Builder visit = Device(id_, [](Value* dict) {
    ErrorState state;
    Value* callback = placeDict__value(dict, "fnVisit", &state);
    placeString__value(callback, "sNsPath", "visit/records", &state);
    placeInt__value(dict, "nMode", 0, &state);
  });
  // A walk over no dead records is a success without notifications, not a failure. It also means
  // that the five counted later all come from the second walk.
  Answer empty = client_->Call("vault/control", "enumRecords", visit);
  EXPECT_TRUE(empty.status) << empty.cause;
  EXPECT_TRUE(client_->notifications().empty());

  for (int i = 0; i < 5; ++i) ASSERT_EQ(::unlink(volume_.At("docs/f" + std::to_string(i)).c_str()), 0);
  // unlink() returns before vaultd has dealt with the event. Its log line for each file is the
  // sign that the record has moved, and an enumeration started earlier could miss some.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(vaultd_.WaitForError("remove entry /docs/f" + std::to_string(i) + " (rs:1)", kBound))
        << vaultd_.Error();
  Answer listed = client_->Call("vault/control", "enumRecords", visit);
  EXPECT_TRUE(listed.status) << listed.cause;
  const std::vector<DeadRecord> notified = client_->notifications();
  ASSERT_EQ(notified.size(), 5u);
  for (const DeadRecord& record : notified) {
    EXPECT_EQ(record.folder, "/docs");
    // The digit in the name gives the size SetUp() wrote: "f3" yields 3, so 5000 + 3000 = 8000
    // bytes.
    EXPECT_EQ(record.size, 5000u + 1000u * std::stoul(record.name.substr(1)));
  }

  // Records deleted before "dtSentinel" count as outdated. 2^40 lies above 4294967295, the largest
  // time a 32-bit `deletion_time` can hold, so the call has to erase all five.
  Answer erased = client_->Call("vault/control", "eraseOutdated", Device(id_, [](Value* dict) {
                                  ErrorState state;
                                  Value* data = placeDict__value(dict, "oMdata", &state);
                                  placeInt64__value(data, "dtSentinel", int64_t{1} << 40, &state);
                                }));
  EXPECT_TRUE(erased.status) << erased.cause;
  Answer after = client_->Call("vault/control", "retrieveInfo", Device(id_));
  Value* data = nullptr;
  ASSERT_TRUE(retrieveDict__value(after.message->dict, "oMdata", &data));
  int32_t dead = -1;
  EXPECT_TRUE(retrieveInt__value(data, "nDeadFilesCount", &dead));
  EXPECT_EQ(dead, 0);

  Answer removed = client_->Call("vault/control", "removeVault", Device(id_));
  EXPECT_TRUE(removed.status) << removed.cause;
  EXPECT_FALSE(std::filesystem::exists(volume_.hiddenFolder()));
  // The removed vault still answers: the volume is known as before, but "fIsOpened" is now false.
  // `opened` starts as true, so an answer without the key would fail the last check.
  Answer closed = client_->Call("vault/control", "retrieveInfo", Device(id_));
  ASSERT_TRUE(retrieveDict__value(closed.message->dict, "oMdata", &data));
  bool opened = true;
  EXPECT_TRUE(retrieveBool__value(data, "fIsOpened", &opened));
  EXPECT_FALSE(opened);
}

// The service opens the file and passes the descriptor along with the answer. The first half
// checks that it is the right file and cannot be written; the second that links, a FIFO, a folder
// and a missing file are refused with no descriptor attached.
TEST_F(ServiceSocket, OpenFile) {
  const std::string file = dir_.File("plain.txt");
  std::ofstream(file) << "hello";
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir_.File("link");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  auto open = [&](const std::string& path) {
    return client_->Call("os/handle", "OpenFile", [path](Value* dict) {
      ErrorState state;
      placeString__value(dict, "sPath", path, &state);
      placeInt__value(dict, "nProcessId", static_cast<int32_t>(::getpid()), &state);
    });
  };
  Answer opened = open(file);
  ASSERT_TRUE(opened.status) << opened.cause;
  // The usable descriptor is the one in `receivedFds`, closed with the message that owns it;
  // "nHandle" in the dictionary is a plain number.
  ASSERT_EQ(opened.message->receivedFds.size(), 1u);
  int64_t handle = -1;
  EXPECT_TRUE(retrieveInt64__value(opened.message->dict, "nHandle", &handle));
  EXPECT_EQ(handle, 0);
  // Device and inode together identify a file, so equal pairs prove that the descriptor is of this
  // very file and not of a copy.
  struct stat received, original;
  ASSERT_EQ(::fstat(opened.message->receivedFds[0].get(), &received), 0);
  ASSERT_EQ(::stat(file.c_str(), &original), 0);
  EXPECT_EQ(received.st_dev, original.st_dev);
  EXPECT_EQ(received.st_ino, original.st_ino);
  // The descriptor was opened for reading, so a write through it has to fail.
  EXPECT_LT(::write(opened.message->receivedFds[0].get(), "x", 1), 0);

  struct Refused {
    std::string path;
    std::string cause;
  } refused[] = {{link, "cannot be opened"},
                 {fifo, "neither a regular file nor a block device"},
                 {dir_.Path(), "neither a regular file nor a block device"},
                 {dir_.File("missing"), "No such file or directory"}};
  // `link` points to the file just served, so its refusal is about the link itself. The FIFO has
  // no writer, and a plain blocking open for reading would wait for one; that an answer comes
  // shows that the service does not get stuck there.
  for (const Refused& r : refused) {
    Answer answer = open(r.path);
    ASSERT_TRUE(answer.delivered) << r.path;
    EXPECT_FALSE(answer.status) << r.path;
    EXPECT_NE(answer.cause.find(r.cause), std::string::npos) << r.path << ": " << answer.cause;
    EXPECT_TRUE(answer.message->receivedFds.empty());
  }
}

// A member of group "disk" who is not root, over the real socket (the probe
// runs as uid nobody, gid disk): the loop device of the volume, a listed
// disk, and a file it may read itself are served; a file only root may
// read, anything reached through a linked folder, vaultd's own /proc files,
// a FIFO and a block device outside the disk list are refused, each with its
// cause.
TEST_F(ServiceSocket, GroupDiskPeerGetsListedDisksAndWhatItMayReadOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  if (!qx::test::HaveTool("runuser")) GTEST_SKIP() << "runuser (util-linux) is not installed";
  if (::getgrnam("disk") == nullptr) GTEST_SKIP() << "this system has no group \"disk\"";
  // The peer must reach the socket and run the probe.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  const std::string probe = dir_.File("open_probe");
  std::filesystem::copy_file(OPEN_PROBE_PATH, probe);
  ASSERT_EQ(::chmod(probe.c_str(), 0755), 0);

  struct stat root;
  ASSERT_EQ(::stat(volume_.root().c_str(), &root), 0);
  // The kernel keeps a link for each block device under /sys/dev/block, named by its numbers,
  // whose target ends in the device's name. If the volume is on 7:3, the link ends in "loop3" and
  // the path becomes "/dev/loop3".
  const std::string number = std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
  const std::string loop =
      "/dev/" + std::filesystem::read_symlink("/sys/dev/block/" + number).filename().string();
  const std::string readable = dir_.MakeSubdir("real") + "/readable.txt";
  // The text is 20 bytes long, the size the "regular" outcome below expects.
  std::ofstream(readable) << "anyone may read this";
  ASSERT_EQ(::chmod(readable.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.File("real").c_str(), 0755), 0);
  // Both links lead to files that anyone may read: the same readable.txt that is served under its
  // real path, and passwd. Their refusal therefore comes from the link on the way and not from the
  // file's permissions.
  ASSERT_EQ(::symlink(dir_.File("real").c_str(), dir_.File("linked").c_str()), 0);
  ASSERT_EQ(::symlink("/etc", dir_.File("etc").c_str()), 0);
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string unlisted = dir_.File("unlisted");
  // A loop minor that no attached device has.
  ASSERT_EQ(::mknod(unlisted.c_str(), S_IFBLK | 0666, makedev(7, 1048000)), 0);
  // This file can be read by other users too, so its refusal is due to the file system it lies on.
  // "/proc/self/status" fails for another reason, because "self" is a link.
  const std::string vaultdStatus = "/proc/" + std::to_string(vaultd_.Pid()) + "/status";

  struct Case {
    std::string path;
    std::string outcome;  // "ok\tblock\t..." or "ok\tregular\t..." or the cause's text
  } cases[] = {
      {loop, "ok\tblock\t" + number},
      {readable, "ok\tregular\t20"},
      {"/etc/shadow", "the caller may not read it"},
      {dir_.File("linked/readable.txt"), "symbolic link"},
      {dir_.File("etc/passwd"), "symbolic link"},
      {"/proc/self/status", "symbolic link"},
      {vaultdStatus, "kernel file system"},
      {fifo, "neither a regular file nor a block device"},
      {dir_.Path(), "neither a regular file nor a block device"},
      {unlisted, "not in the system's disk list"},
      {"etc/passwd", "not an absolute path"},
  };
  // One run of the probe gets the socket and all paths, and prints one tab-separated line for each
  // path in the order given. The loop below relies on that order to match rows with cases.
  std::vector<std::string> argv = {"runuser", "-u", "nobody", "-g", "disk", "--", probe, socket_};
  for (const Case& c : cases) argv.push_back(c.path);
  const qx::test::CommandResult result = qx::test::RunCommand(argv, {}, 60);
  ASSERT_TRUE(result.Ok()) << result.Describe();
  const std::vector<std::vector<std::string>> rows = qx::test::SplitTsv(result.out);
  ASSERT_EQ(rows.size(), std::size(cases)) << result.out << result.err;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_GE(rows[i].size(), 2u) << result.out;
    EXPECT_EQ(rows[i][0], c.path);
    // Puts the fields after the path together again, since the splitting took the tabs out: "ok",
    // "block" and "7:3" become "ok\tblock\t7:3", the form used in `outcome`.
    std::string answer = rows[i][1];
    for (size_t field = 2; field < rows[i].size(); ++field) answer += "\t" + rows[i][field];
    // A served path has to match in full, type and number or size included. For a refused one the
    // second field must be "refused", and the cause need only contain the expected words.
    if (c.outcome.rfind("ok\t", 0) == 0) {
      EXPECT_EQ(answer, c.outcome) << c.path;
    } else {
      EXPECT_EQ(rows[i][1], "refused") << c.path << ": " << answer;
      EXPECT_NE(answer.find(c.outcome), std::string::npos) << c.path << ": " << answer;
    }
  }
}

// A peer that is neither root nor in group "disk" reaches nothing: the
// socket's mode keeps it out, and the settings file stays as it is.
TEST_F(ServiceSocket, PeersThatAreNotAllowed) {
  if (!qx::test::HaveTool("setpriv") || ::access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "setpriv or /usr/bin/python3 missing";
  const std::string before = [&] {
    std::ifstream in(dir_.File("quarnex.conf"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  // The script reports a failed connect with its errno. If it does get through, it sends four zero
  // bytes, in the layout of Frame() a header of kind 0, slot 0 and length 0, and prints the first
  // byte that comes back.
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "try:\n s.connect(sys.argv[1])\nexcept OSError as e:\n print('refused', e.errno); sys.exit(0)\n"
      "s.sendall(bytes([0,0,0,0]))\n"
      "print('answer', s.recv(4096)[:1])\n";
  const qx::test::CommandResult result =
      qx::test::RunCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                            "-c", script, socket_});
  // Two outcomes pass: the connect fails, or the first byte of the answer is 3. Whichever it is,
  // the settings file must read the same as before.
  EXPECT_TRUE(result.out.find("refused") != std::string::npos ||
              result.out.find("answer b'\\x03'") != std::string::npos)
      << result.Describe();
  std::ifstream in(dir_.File("quarnex.conf"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), before);
}

// A raw connection that writes whatever bytes it is given.
class RawConnection {
 public:
  // A failed connect is not reported here; it shows when Write() returns false.
  explicit RawConnection(const std::string& socket) {
    ErrorState state;
    connectUnixSocket(socket, 500, &fd_, &state);
  }
  // MSG_NOSIGNAL keeps a connection that the service has closed from ending the test program with
  // SIGPIPE; the send then fails and false is returned. Sending just a part of the bytes counts as
  // failure too.
  bool Write(const std::vector<uint8_t>& bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Closes one direction: the service sees the end of the stream, while its answer can still be
  // read.
  void ShutdownWrite() { ::shutdown(fd_.get(), SHUT_WR); }
  // The first answer byte (the kind), -1 when the service closed the
  // connection, -2 when nothing came in time.
  int FirstKind(std::chrono::milliseconds timeout = 5s) {
    pollfd ready = {fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return -2;
    uint8_t kind = 0;
    // poll() reports a closed connection as readable as well. recv() then gives 0, or an error
    // after a reset, and both become -1.
    const ssize_t got = ::recv(fd_.get(), &kind, 1, 0);
    return got == 1 ? kind : -1;
  }

 private:
  UniqueFd fd_;
};

// A header of four bytes, kind, slot and a 16-bit length with the low byte first, and then the
// body. A length of 300 is written as 0x2C 0x01. `length` is not taken from `body`, so that a test
// can announce more than it sends.
std::vector<uint8_t> Frame(uint8_t kind, uint8_t slot, uint16_t length, const std::vector<uint8_t>& body = {}) {
  std::vector<uint8_t> bytes(4 + body.size());
  bytes[0] = kind;
  bytes[1] = slot;
  bytes[2] = static_cast<uint8_t>(length);
  bytes[3] = static_cast<uint8_t>(length >> 8);
  std::copy(body.begin(), body.end(), bytes.begin() + 4);
  return bytes;
}

// Each malformed stream gets a failure answer or loses its own connection;
// other connections are served meanwhile.
TEST_F(ServiceSocket, MalformedFramesCloseOnlyTheirConnection) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // Needed where the header promises more than follows: 100 bytes announced, 10 sent. The
    // service would rightly wait for the other 90, and FirstKind() would run into its timeout,
    // unless the end of the stream tells it that no more will come.
    bool closeAfter;
  } cases[] = {
      {"unknown kind", Frame(7, 0, 0), false},
      {"call in slot 32", Frame(0, 32, 0), false},
      {"length beyond what is sent", Frame(0, 0, 100, std::vector<uint8_t>(10, 'x')), true},
      {"no property list", Frame(0, 1, 8, std::vector<uint8_t>(8, 'g')), false},
      {"65535 bytes of garbage", Frame(0, 2, 65535, std::vector<uint8_t>(65535, 0xA5)), false},
  };
  RawConnection idle(socket_);  // stays open throughout
  for (const Case& c : cases) {
    RawConnection raw(socket_);
    ASSERT_TRUE(raw.Write(c.bytes)) << c.what;
    if (c.closeAfter) raw.ShutdownWrite();
    const int kind = raw.FirstKind();
    // A result of -2, silence for 5 s, fails the case: the service has to answer with a failure or
    // close. The call after it goes over the fixture's own connection and must be served as usual.
    EXPECT_TRUE(kind == -1 || kind == static_cast<int>(MessageKind::FailureAnswer)) << c.what << ": " << kind;
    const Answer served = client_->Call("conf/control", "retrieveGlobalConf");
    EXPECT_TRUE(served.status) << c.what << ": " << served.cause;
  }
}

// 8 connections with 32 calls in flight each: every answer comes in the
// slot of its own call (the answer echoes the call's keys).
TEST_F(ServiceSocket, ThirtyTwoCallsInFlightOnEightConnections) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<Client>(*agency_, socket_));
  std::vector<std::thread> threads;
  std::atomic<int> matched{0};
  for (int c = 0; c < 8; ++c) {
    threads.emplace_back([&, c] {
      // Call() blocks until its answer is there, so each of the 32 calls gets a thread of its own
      // through launch::async. Made one after another on the same thread, they would never be in
      // flight together.
      std::vector<std::future<Answer>> answers;
      for (int i = 0; i < 32; ++i)
        answers.push_back(std::async(std::launch::async, [&, c, i] {
          return clients[c]->Call("vault/control", "retrieveInfo", Device(id_, [c, i](Value* dict) {
                                    // The tag is different for each of the 256 calls, as `i` stays
                                    // below 100: connection 3, call 7 sends 307. An answer that
                                    // went to the wrong call would bring back a foreign tag and
                                    // not be counted.
                                    ErrorState state;
                                    placeInt__value(dict, "nTag", c * 100 + i, &state);
                                  }));
        }));
      for (int i = 0; i < 32; ++i) {
        Answer answer = answers[i].get();
        int32_t tag = -1;
        if (answer.status && retrieveInt__value(answer.message->dict, "nTag", &tag) && tag == c * 100 + i)
          ++matched;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(matched.load(), 8 * 32);
}

// Dead records planted before vaultd starts: 1500 ordinary ones (every third
// with a check of kind 2, as the previous build wrote them) and one of 6000
// runs, whose notification would not fit one frame.
class ServiceSocketWithRecords : public ServiceSocket {
 protected:
  static constexpr int kPlanted = 1500;
  // The store is a local object, gone when this returns, so vaultd is started on a store that
  // nobody else has open.
  void BeforeStart() override {
    RecordStore store(testing::FastFileSystem());
    StoreParameters parameters;
    ErrorState state;
    ASSERT_TRUE(store.Open(volume_.hiddenFolder(), parameters, true, &state)) << state.text();
    // Inside the 32 MiB volume (8192 blocks), towards its end: vaultd
    // refuses records that the volume cannot hold.
    for (int i = 0; i < kPlanted; ++i) {
      const LiveKey key{"/old", "p" + std::to_string(i)};
      LiveRecord record;
      record.size = 4096;
      // Each record gets one block of its own with a free one after it: the first lies at 5000,
      // the last at 5000 + 2 * 1499 = 7998, still below the volume's 8192 blocks.
      record.runs = {{5000u + 2u * i, 1}};
      if (i % 3 == 0)
        record.content_check = KindedContentCheck{kWholeTo256KiBContentCheckKind, 0xC0FFEE00u + uint64_t(i)};
      ASSERT_TRUE(store.Insert(key, record, nullptr, &state)) << state.text();
      // A dead record comes from removing a live one, so each is inserted first. The deletion time
      // 1000 is what a later "dtSentinel" of 2000 is measured against.
      ASSERT_TRUE(store.Remove(key, 1000, nullptr, &state)) << state.text();
    }
    LiveRecord fragmented;
    fragmented.size = 6000 * 4096;
    // The starts go from 4000 to 4999 and round again six times, which keeps 6000 runs inside a
    // small volume. A frame's length has 16 bits, at most 65535 bytes, which leaves fewer than 11
    // bytes for each run's offset and length.
    for (uint64_t i = 0; i < 6000; ++i) fragmented.runs.push_back({4000 + i % 1000, 1});
    ASSERT_TRUE(store.Insert({"/old", "fragmented"}, fragmented, nullptr, &state));
    ASSERT_TRUE(store.Remove({"/old", "fragmented"}, 1000, nullptr, &state));
  }
  Builder Visit() {
    return Device(id_, [](Value* dict) {
      ErrorState state;
      Value* callback = placeDict__value(dict, "fnVisit", &state);
      placeString__value(callback, "sNsPath", "visit/records", &state);
    });
  }
};

TEST_F(ServiceSocketWithRecords, OversizedRecordIsSkippedAndAVanishingClientEndsTheWalk) {
  Answer all = client_->Call("vault/control", "enumRecords", Visit());
  EXPECT_TRUE(all.status) << all.cause;
  // 1501 dead records are in the store and 1500 arrive. The one that does not fit is passed over
  // with a line in the log, and neither ends the walk nor turns its answer into a failure.
  EXPECT_EQ(client_->notifications().size(), static_cast<size_t>(kPlanted));
  EXPECT_TRUE(vaultd_.WaitForError("fragmented has too many runs", kBound)) << vaultd_.Error();

  {
    // This client goes away after ten notifications.
    std::promise<void> tenth;
    std::atomic<int> seen{0};
    MpsClient leaving(*agency_, socket_, [&](std::unique_ptr<MpsMessage>&, MpsConnection&, ErrorState*) {
      // Compares with == because a promise can be set just once; a second set_value() would throw.
      // The promise and the counter are declared before `leaving`, so they outlive the client
      // whose handler uses them.
      if (++seen == 10) tenth.set_value();
      return false;
    });
    ErrorState state;
    std::unique_ptr<MpsMessage> call = createCall__mps("vault/control", "enumRecords", &state);
    Visit()(call->dict);
    call->completion = [](bool, std::unique_ptr<MpsMessage>, ErrorState*) {};
    leaving.postCall(std::move(call));
    ASSERT_EQ(tenth.get_future().wait_for(kBound), std::future_status::ready);
    leaving.close();
  }
  // Both calls have to succeed although a client left in the middle of its walk, so the abandoned
  // walk may not keep the store to itself. The sentinel 2000 is later than the planted time 1000.
  Answer erased = client_->Call("vault/control", "eraseOutdated", Device(id_, [](Value* dict) {
                                  ErrorState state;
                                  Value* data = placeDict__value(dict, "oMdata", &state);
                                  placeInt64__value(data, "dtSentinel", 2000, &state);
                                }));
  EXPECT_TRUE(erased.status) << erased.cause;
  Answer removed = client_->Call("vault/control", "removeVault", Device(id_));
  EXPECT_TRUE(removed.status) << removed.cause;
}

// The notifications of a walk over planted records and real deletions (more
// records than one chunk of the walk) are the records the store's own cursor
// reads after vaultd stopped: same names, sizes, times, runs and order,
// without the record too large for one frame.
TEST_F(ServiceSocketWithRecords, NotificationsAreTheCursorsRecordsInOrder) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(::unlink(volume_.At("docs/f" + std::to_string(i)).c_str()), 0);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(vaultd_.WaitForError("remove entry /docs/f" + std::to_string(i) + " (rs:1)", kBound))
        << vaultd_.Error();
  Answer all = client_->Call("vault/control", "enumRecords", Visit());
  EXPECT_TRUE(all.status) << all.cause;
  const std::vector<DeadRecord> notified = client_->notifications();

  // vaultd has to be gone before its store is opened here, so that what is read is what it left
  // behind. The notifications were copied beforehand.
  ASSERT_TRUE(vaultd_.Signal(SIGTERM));
  ASSERT_EQ(vaultd_.WaitForExit(kBound), 0) << vaultd_.Error();
  RecordStore store;
  std::string error;
  ASSERT_TRUE(test_volume::OpenStoreReadOnly(store, volume_.hiddenFolder(), &error)) << error;
  std::vector<DeadRecord> expected = test_volume::DeadRecords(store);
  // The six beyond the planted ones are the five deleted files and "fragmented", 1506 in all. With
  // the latter taken out, 1505 remain to be compared.
  ASSERT_EQ(expected.size(), static_cast<size_t>(kPlanted) + 6);
  std::erase_if(expected, [](const DeadRecord& record) { return record.name == "fragmented"; });
  ASSERT_EQ(notified.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Compares whole records at the same index, so a wrong order fails as much as a wrong field.
    // ASSERT stops at the first difference, as one missing record would shift all that follow.
    ASSERT_EQ(notified[i], expected[i]) << "record " << i << ": " << notified[i].folder << "/" << notified[i].name
                                        << " (expected " << expected[i].folder << "/" << expected[i].name << ")";
  }
  EXPECT_EQ(std::count_if(notified.begin(), notified.end(),
                          [](const DeadRecord& record) { return record.folder == "/docs"; }),
            5);
  // The previous build's checks keep their kind; the files this vaultd
  // recorded have checks of the current kind.
  EXPECT_EQ(std::count_if(notified.begin(), notified.end(),
                          [](const DeadRecord& record) {
                            return record.content_check &&
                                   record.content_check->kind == kWholeTo256KiBContentCheckKind;
                          }),
            kPlanted / 3);
  // Looks at the five real deletions; the planted records were dealt with by the count above.
  for (const DeadRecord& record : notified) {
    if (record.folder != "/docs") continue;
    ASSERT_TRUE(record.content_check.has_value()) << record.name;
    EXPECT_EQ(record.content_check->kind, kContentCheckKind) << record.name;
  }
}

TEST_F(ServiceSocketWithRecords, StopDuringAnEnumerationWithIdleConnections) {
  std::vector<std::unique_ptr<MpsClient>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<MpsClient>(*agency_, socket_));
    // Connects without sending a call, so that vaultd has eight open connections with nothing to
    // do when it is told to stop.
    idle.back()->beginConnect();
  }
  ErrorState state;
  std::unique_ptr<MpsMessage> call = createCall__mps("vault/control", "enumRecords", &state);
  Visit()(call->dict);
  std::promise<void> answered;
  call->completion = [&](bool, std::unique_ptr<MpsMessage>, ErrorState*) { answered.set_value(); };
  auto walking = std::make_unique<Client>(*agency_, socket_);
  // Send() blocks until the call is answered or fails, so it runs on a thread of its own while
  // this one stops vaultd.
  std::thread caller([&] { walking->Send(std::move(call)); });
  // Gives the walk time to get going before the signal.
  std::this_thread::sleep_for(100ms);
  const auto stopAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(vaultd_.Signal(SIGTERM));
  EXPECT_EQ(vaultd_.WaitForExit(10s), 0) << vaultd_.Error();
  // Stricter than the 10 s allowed for the exit: neither the idle connections nor the running walk
  // may hold up the stop for 8 s.
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 8s);
  // The thread still uses `walking` until Send() returns, so it is joined before that client is
  // destroyed.
  caller.join();
  walking.reset();
  idle.clear();
}

}  // namespace
}  // namespace qx::service
