// The global switch file, building volume settings from a VolumeConf, and
// "pref.plist" storage.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/bplist/bplist.h"
#include "platform/file/fault_injecting_file_system.h"
#include "service/settings/global_switch.h"
#include "service/settings/volume_prefs.h"
#include "tests/service/store_test_support.h"
#include "tests/support/recording_log.h"

namespace qx::service {
namespace {

using test::RecordingLog;
using testing::TempDir;

// Exercises the global switch and the per-volume preferences against real temporary folders.
// Switch tests write text, load or save it through GlobalSwitch and compare the resulting text.
// Volume tests build a value tree with Conf, hand its root to BuildVolumeSettings or
// VolumePrefs::PlaceConf, and read the outcome back through RetrieveSettings. After a save, a
// second VolumePrefs usually loads the same folder, so the check rests on the stored file and not
// on the first object's memory. Where a save must fail, a fault-injecting file system is armed
// just before it and the old contents are compared afterwards.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Activation is the default: a missing file, an empty file, an absent key and a value that is no
// number all give true. Spaces around the equals sign and a CR before the newline do not hide the
// 0.
TEST(GlobalSwitch, ReadsLikeTheRegistryValue) {
  struct Case {
    const char* content;  // null: no file
    bool active;
  } cases[] = {{nullptr, true},
               {"isActive=0\n", false},
               {"isActive=1\n", true},
               {"isActive = 0\r\n", false},
               {"isActive=abc\n", true},
               {"other=0\n", true},
               {"", true}};
  for (const Case& c : cases) {
    TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load reads it.
    if (c.content != nullptr) std::ofstream(dir / "quarnex.conf") << c.content;
    GlobalSwitch global(dir / "quarnex.conf");
    ErrorState state;
    ASSERT_TRUE(global.Load(&state)) << state.text();
    EXPECT_EQ(global.is_active(), c.active) << (c.content ? c.content : "(no file)");
  }
}

TEST(GlobalSwitch, AnUnreadableFileLeavesTheSwitchAsItWas) {
  TempDir dir;
  // A folder under the file's name exists but cannot be read as a file, so Load has to report
  // failure instead of treating it like a missing file.
  std::filesystem::create_directory(dir / "quarnex.conf");
  GlobalSwitch global(dir / "quarnex.conf");
  ErrorState state;
  EXPECT_FALSE(global.Load(&state));
  // A new object starts inactive. A missing file would have turned it on, so false here shows that
  // the failed read did not fall back to that default.
  EXPECT_FALSE(global.is_active()) << "off until a file was read";
}

TEST(GlobalSwitch, SaveKeepsOtherLinesAndCreatesTheFolder) {
  TempDir dir;
  // Neither "etc" nor "etc/zentavo" exists yet, so the first Save must create both levels before
  // it can write.
  const std::string path = dir / "etc/zentavo/quarnex.conf";
  GlobalSwitch global(path);
  global.set_active(false);
  ErrorState state;
  ASSERT_TRUE(global.Save(&state)) << state.text();
  EXPECT_EQ(ReadText(path), "isActive=0\n");
  // These lines are written behind the object's back. The next Save can keep the comment and
  // "updates=no" only by working from the file's current text, replacing the value in the middle
  // line.
  std::ofstream(path) << "# comment\nisActive=0\nupdates=no\n";
  global.set_active(true);
  ASSERT_TRUE(global.Save(&state)) << state.text();
  EXPECT_EQ(ReadText(path), "# comment\nisActive=1\nupdates=no\n");
  // A second object is needed because the first already holds true in memory and would prove
  // nothing about the file.
  GlobalSwitch again(path);
  ASSERT_TRUE(again.Load(&state));
  EXPECT_TRUE(again.is_active());
}

// A VolumeConf built in a fresh document.
struct Conf {
  // The root is created in this document and the destructor releases it, so a Conf has to outlive
  // every use of its root pointer.
  ValueDocument* document;
  Value* root;
  Conf() {
    ErrorState state;
    document = createDocument__value(&state);
    root = createDict__value(document, 0, &state);
  }
  ~Conf() { releaseDocument__value(document); }
  // Building errors go to a local state that is dropped. A value that could not be placed shows up
  // later as a failed expectation in the test using it.
  Conf& Int(const char* key, int32_t v) {
    ErrorState state;
    placeInt__value(root, key, v, &state);
    return *this;
  }
  // With no target given the array goes under the root; passing a nested dictionary such as
  // "hlink" puts it there instead. Returning the same object lets calls be chained.
  Conf& Strings(const char* key, std::vector<std::string> items, Value* into = nullptr) {
    ErrorState state;
    Value* array = placeArray__value(into ? into : root, key, std::strlen(key), &state);
    for (uint32_t i = 0; i < items.size(); ++i)
      placeStringAt__value(array, i, items[i].data(), items[i].size(), &state);
    return *this;
  }
  Conf& Ints(const char* key, std::vector<int32_t> items) {
    ErrorState state;
    Value* array = placeArray__value(root, key, std::strlen(key), &state);
    for (uint32_t i = 0; i < items.size(); ++i) placeIntAt__value(array, i, items[i], &state);
    return *this;
  }
};

TEST(VolumeSettings, ReadsTheKeysWithTheirDefaults) {
  Conf conf;
  conf.Int("isActive", 1)
      .Strings("folders", {"\\Docs\\2014", "/Photos"})
      .Strings("patterns", {"*.tmp", "~*", "a\\b"});
  // Flags pair with patterns by index, and here there are two for three patterns. "*.tmp" gets 1,
  // "~*" gets 4, and the third has no flag and falls back to 3. Its backslash also becomes a
  // slash, giving {"a/b", 3}.
  conf.Ints("patternsFlags", {1, 4});
  auto settings = BuildVolumeSettings(conf.root);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->is_active, 1);
  EXPECT_EQ(settings->is_updated, 0);
  EXPECT_EQ(settings->folders, (std::vector<std::string>{"/Docs/2014", "/Photos"}));
  EXPECT_EQ(settings->patterns, (std::vector<PatternSetting>{{"*.tmp", 1}, {"~*", 4}, {"a/b", 3}}));
  // No "hlink" dictionary was placed, so present is false, yet its limits still carry their
  // defaults.
  EXPECT_FALSE(settings->hlink.present);
  EXPECT_EQ(settings->hlink.limit_time, 2419200);
  // This default is 2147483648, one more than a signed 32-bit integer can hold.
  EXPECT_EQ(settings->hlink.limit_size, 0x80000000);
  EXPECT_EQ(BuildVolumeSettings(nullptr), nullptr);
}

TEST(VolumePrefs, StoresOnlyWhatChangedAndReplacesLists) {
  TempDir volume;
  // No fault is armed in this test; the file system serves to count the operations a save
  // performs.
  platform::FaultInjectingFileSystem fs;
  VolumePrefs prefs(volume.path(), fs);
  ErrorState state;
  // A volume without the hidden folder loads successfully. The absence of a configuration is told
  // by the null settings, not by a failed Load.
  ASSERT_TRUE(prefs.Load(&state));
  EXPECT_EQ(prefs.RetrieveSettings(), nullptr) << "no configuration yet";

  Conf first;
  first.Int("isActive", 1).Strings("folders", {"/A", "/B", "/C"}).Strings("patterns", {"*.tmp"});
  {
    ErrorState s;
    // The nested dictionary is placed directly because Conf has no helper for dictionaries or
    // 64-bit integers.
    Value* hlink = placeDict__value(first.root, "hlink", &s);
    placeInt64__value(hlink, "limitTime", 99, &s);
  }
  ASSERT_TRUE(prefs.PlaceConf(first.root, &state)) << state.text();
  EXPECT_TRUE(std::filesystem::is_directory(volume / ".zentavo"));
  // Sets the flag to a value different from its default of 0, so that the two later saves can show
  // when it is kept and when it is reset.
  ASSERT_TRUE(prefs.PlaceUpdated(1, &state));
  EXPECT_EQ(prefs.RetrieveSettings()->is_updated, 1);

  // The same configuration again writes nothing and keeps "isUpdated".
  fs.ClearEvents();
  ASSERT_TRUE(prefs.PlaceConf(first.root, &state));
  // Zero events means that placing an equal configuration must not touch the disk at all, not
  // merely that the resulting bytes are the same.
  EXPECT_EQ(fs.EventCount(), 0u);
  EXPECT_EQ(prefs.RetrieveSettings()->is_updated, 1);

  // The user removed a folder: the new list replaces the old, "hlink" (not
  // sent) stays, "isUpdated" goes back to 0.
  Conf second;
  // "patterns" and "hlink" are left out on purpose: a key that is not sent must keep its stored
  // value.
  second.Int("isActive", 1).Strings("folders", {"/A", "/C"});
  ASSERT_TRUE(prefs.PlaceConf(second.root, &state)) << state.text();
  VolumePrefs reread(volume.path());
  ASSERT_TRUE(reread.Load(&state));
  auto settings = reread.RetrieveSettings();
  ASSERT_NE(settings, nullptr);
  // Merging the lists by index would write /A and /C over the first two of three entries and leave
  // /A, /C, /C. Exactly two entries prove the replacement.
  EXPECT_EQ(settings->folders, (std::vector<std::string>{"/A", "/C"}));
  EXPECT_EQ(settings->patterns.size(), 1u);
  EXPECT_EQ(settings->is_updated, 0);
  EXPECT_TRUE(settings->hlink.present);
  EXPECT_EQ(settings->hlink.limit_time, 99);
}

TEST(VolumePrefs, DamagedOrPlantedFilesGiveNoConfiguration) {
  TempDir volume;
  std::filesystem::create_directory(volume / ".zentavo");
  // The text begins with the binary property list signature, so looking at the first eight bytes
  // is not enough to reject it; the rest has to fail to parse.
  std::ofstream(volume / ".zentavo/pref.plist") << "bplist00 not really";
  VolumePrefs prefs(volume.path());
  ErrorState state;
  ASSERT_TRUE(prefs.Load(&state));
  EXPECT_EQ(prefs.RetrieveSettings(), nullptr);

  // A link in place of the hidden folder is refused when saving.
  TempDir elsewhere, other_volume;
  // The link leads to an existing, writable folder, so following it would succeed. The empty
  // target afterwards shows that the refusal came before anything was written through it.
  std::filesystem::create_directory_symlink(elsewhere.path(), other_volume / ".zentavo");
  VolumePrefs linked(other_volume.path());
  Conf conf;
  conf.Int("isActive", 1);
  EXPECT_FALSE(linked.PlaceConf(conf.root, &state));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(VolumePrefs, AFailedSaveLeavesTheOldFileWhole) {
  TempDir volume;
  platform::FaultInjectingFileSystem fs;
  VolumePrefs prefs(volume.path(), fs);
  ErrorState state;
  Conf first;
  first.Int("isActive", 1).Strings("folders", {"/A"});
  ASSERT_TRUE(prefs.PlaceConf(first.root, &state));
  // Taken after the first save and before the fault is armed, these bytes are what the failed save
  // must leave in place.
  const auto before = testing::ReadWhole(prefs.prefs_path());
  Conf second;
  second.Strings("folders", {"/B", "/C", "/D"});
  fs.FailWritesAfter(10, ENOSPC);
  EXPECT_FALSE(prefs.PlaceConf(second.root, &state));
  EXPECT_EQ(testing::ReadWhole(prefs.prefs_path()), before);
  // Loading in a fresh object shows that the file is still a usable configuration after the failed
  // save.
  VolumePrefs reread(volume.path());
  ASSERT_TRUE(reread.Load(&state));
  ASSERT_NE(reread.RetrieveSettings(), nullptr);
  EXPECT_EQ(reread.RetrieveSettings()->folders, (std::vector<std::string>{"/A"}));
}

TEST(GlobalSwitch, AFailedSaveLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir / "quarnex.conf";
  std::ofstream(path) << "isActive=1\nother=keep\n";
  platform::FaultInjectingFileSystem fs;
  GlobalSwitch global(path, fs);
  // The object never calls Load. The "other=keep" line therefore survives the later save only
  // because Save reads the existing file itself.
  global.set_active(false);
  fs.FailWritesAfter(5, ENOSPC);
  ErrorState state;
  EXPECT_FALSE(global.Save(&state));
  EXPECT_EQ(ReadText(path), "isActive=1\nother=keep\n") << "protection is not silently off";
  fs.ClearFaults();
  // The failed save did not lose the requested value: once the fault is gone, the same object
  // writes isActive=0 without another set_active.
  ASSERT_TRUE(global.Save(&state)) << state.text();
  EXPECT_EQ(ReadText(path), "isActive=0\nother=keep\n");
}

TEST(VolumePrefs, DictionariesMergeKeyByKeyWhileTheirListsAreReplaced) {
  TempDir volume;
  VolumePrefs prefs(volume.path());
  ErrorState state;
  Conf first;
  first.Int("isActive", 1).Strings("folders", {"/A"});
  {
    ErrorState s;
    Value* hlink = placeDict__value(first.root, "hlink", &s);
    placeInt64__value(hlink, "limitTime", 99, &s);
    placeInt__value(hlink, "trash", 1, &s);
    // This list sits inside "hlink" and has the same key as the root's "folders". The two must
    // stay apart: the second configuration replaces this one and leaves the root's alone.
    first.Strings("folders", {"/H1", "/H2"}, hlink);
  }
  ASSERT_TRUE(prefs.PlaceConf(first.root, &state)) << state.text();
  Conf second;
  {
    ErrorState s;
    Value* hlink = placeDict__value(second.root, "hlink", &s);
    // Sends 0 over a stored 1, so a merge that took zero for "not sent" would be caught.
    // "limitTime" is omitted and has to stay 99.
    placeInt__value(hlink, "trash", 0, &s);
    second.Strings("folders", {"/H2"}, hlink);
  }
  ASSERT_TRUE(prefs.PlaceConf(second.root, &state)) << state.text();
  VolumePrefs reread(volume.path());
  ASSERT_TRUE(reread.Load(&state));
  auto settings = reread.RetrieveSettings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->folders, (std::vector<std::string>{"/A"})) << "not sent: kept";
  EXPECT_EQ(settings->hlink.limit_time, 99) << "not sent inside \"hlink\": kept";
  EXPECT_EQ(settings->hlink.trash, 0);
  EXPECT_EQ(settings->hlink.folders, (std::vector<std::string>{"/H2"})) << "a list sent replaces the old one";
}

TEST(VolumePrefs, ReloadSeesTheFileAndHandsOutANewSettingsObject) {
  TempDir volume;
  // Two independent objects share one volume. What the writer saves reaches the reader through the
  // file, when the reader calls Load.
  VolumePrefs writer(volume.path()), reader(volume.path());
  ErrorState state;
  Conf first;
  first.Int("isActive", 1).Strings("folders", {"/A"});
  ASSERT_TRUE(writer.PlaceConf(first.root, &state));
  ASSERT_TRUE(reader.Load(&state));
  auto before = reader.RetrieveSettings();
  ASSERT_NE(before, nullptr);
  // Compares pointers, not contents: repeated calls hand out the same object while nothing has
  // changed.
  EXPECT_EQ(reader.RetrieveSettings(), before) << "shared until the configuration changes";
  Conf second;
  second.Strings("folders", {"/B"});
  ASSERT_TRUE(writer.PlaceConf(second.root, &state));
  ASSERT_TRUE(reader.Load(&state));
  auto after = reader.RetrieveSettings();
  ASSERT_NE(after, nullptr);
  // The reload must build a new object instead of updating the old one, since a caller may still
  // hold it. The next two checks read both and find /A in the old one and /B in the new.
  EXPECT_NE(after, before);
  EXPECT_EQ(before->folders, (std::vector<std::string>{"/A"})) << "a reader's object never changes under it";
  EXPECT_EQ(after->folders, (std::vector<std::string>{"/B"}));
}

// What a user can leave in the hidden folder in place of "pref.plist": none
// of it is a configuration, none of it blocks or crashes the load.
TEST(VolumePrefs, FilesThatAreNoConfigurationAreIgnored) {
  Conf valid;
  valid.Int("isActive", 1).Strings("folders", {"/A"});
  ByteBuffer good;
  ErrorState build;
  ASSERT_TRUE(writeDocument__bplist(valid.root, &good, &build));
  const std::vector<uint8_t> good_bytes(good.data, good.data + good.length);
  Conf array_root;
  // The array is built under a dictionary but written on its own below. The result is well-formed
  // data whose root has the wrong type, so parsing alone cannot reject it.
  Value* array = placeArray__value(array_root.root, "x", 1, &build);
  placeIntAt__value(array, 0, 1, &build);
  ByteBuffer array_bytes;
  ASSERT_TRUE(writeDocument__bplist(array, &array_bytes, &build));

  // Only kBytes and kLink use the case's bytes. The link points at valid content, so being a link
  // is the sole reason to refuse it. The "cut short" case loses ten bytes of the trailer that ends
  // a binary property list.
  enum class Shape { kBytes, kHuge, kLink, kFifo, kFolder };
  struct Case {
    const char* name;
    Shape shape;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", Shape::kBytes, {}},
      {"cut short", Shape::kBytes, std::vector<uint8_t>(good_bytes.begin(), good_bytes.end() - 10)},
      {"root is an array", Shape::kBytes,
       std::vector<uint8_t>(array_bytes.data, array_bytes.data + array_bytes.length)},
      {"far too large", Shape::kHuge, {}},
      {"a link to a valid file", Shape::kLink, good_bytes},
      {"a FIFO", Shape::kFifo, {}},
      {"a folder", Shape::kFolder, {}},
  };
  for (const Case& c : cases) {
    TempDir volume, elsewhere;
    std::filesystem::create_directory(volume / ".zentavo");
    const std::string path = volume / ".zentavo/pref.plist";
    switch (c.shape) {
      case Shape::kBytes:
        testing::WriteWhole(path, c.bytes);
        break;
      case Shape::kHuge:
        testing::WriteWhole(path, good_bytes);
        // Grows the valid file to 17 MiB, so the data still starts correctly and the size is what
        // stands out.
        std::filesystem::resize_file(path, 17u << 20);  // sparse: quick to make
        break;
      case Shape::kLink:
        testing::WriteWhole(elsewhere / "pref.plist", c.bytes);
        std::filesystem::create_symlink(elsewhere / "pref.plist", path);
        break;
      case Shape::kFifo:
        // Nobody opens the other end, so an ordinary blocking open for reading would hang the test
        // here instead of failing it.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Shape::kFolder:
        std::filesystem::create_directory(path);
        break;
    }
    RecordingLog log;
    VolumePrefs prefs(volume.path(), platform::PosixFileSystem(), &log);
    ErrorState state;
    ASSERT_TRUE(prefs.Load(&state)) << c.name;
    EXPECT_EQ(prefs.RetrieveSettings(), nullptr) << c.name;
    EXPECT_EQ(prefs.conf(), nullptr) << c.name;
    // Said, not passed over as a volume nobody protected.
    EXPECT_FALSE(prefs.load_problem().empty()) << c.name;
    const std::vector<std::string> warnings = log.Texts(LogLevel::Warning);
    // One warning per load, and it has to name both the file and the problem that load_problem
    // returns.
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_NE(warnings[0].find(prefs.prefs_path()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(prefs.load_problem()), std::string::npos) << warnings[0];

    // New settings never take the place of the old file: it is kept aside
    // as it was (a link as a link, never followed).
    struct stat before {};
    // lstat describes the link itself; stat would give the target's inode and defeat the
    // comparison made after the save.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0) << c.name;
    // Contents are read for plain files only: opening the FIFO would block, and a folder has no
    // bytes to read. The inode check covers the other shapes.
    const std::vector<uint8_t> old_bytes =
        c.shape == Shape::kBytes ? testing::ReadWhole(path) : std::vector<uint8_t>{};
    Conf fresh;
    fresh.Int("isActive", 1).Strings("folders", {"/new"});
    ASSERT_TRUE(prefs.PlaceConf(fresh.root, &state)) << c.name << ": " << state.text();
    const std::string aside = volume / ".zentavo/-pref.plist";
    struct stat kept {};
    ASSERT_EQ(::lstat(aside.c_str(), &kept), 0) << c.name;
    // An equal inode number shows that the old entry was renamed. A copy would have received a new
    // inode, and a copied link could have become a file.
    EXPECT_EQ(kept.st_ino, before.st_ino) << c.name;
    if (c.shape == Shape::kBytes) {
      EXPECT_EQ(testing::ReadWhole(aside), old_bytes) << c.name;
    }
    // A successful save puts a usable file in place, so the problem noted by Load no longer
    // applies and is cleared.
    EXPECT_TRUE(prefs.load_problem().empty()) << c.name;
    VolumePrefs reread(volume.path());
    ASSERT_TRUE(reread.Load(&state)) << c.name;
    ASSERT_NE(reread.RetrieveSettings(), nullptr) << c.name;
    EXPECT_EQ(reread.RetrieveSettings()->folders, (std::vector<std::string>{"/new"})) << c.name;
    EXPECT_TRUE(reread.load_problem().empty()) << c.name;
  }
}

// A volume never protected (no hidden folder, or no "pref.plist" in it) has
// no configuration and nothing to say; a file the disk cannot read is said
// with the read's error, and a later save keeps its bytes aside.
TEST(VolumePrefs, OnlyAFileThatIsThereButUnusableIsReported) {
  // The first round has no hidden folder, the second an empty one. Both must stay silent, or each
  // unprotected volume would produce a warning.
  for (const bool folder : {false, true}) {
    TempDir volume;
    if (folder) std::filesystem::create_directory(volume / ".zentavo");
    RecordingLog log;
    VolumePrefs prefs(volume.path(), platform::PosixFileSystem(), &log);
    ErrorState state;
    ASSERT_TRUE(prefs.Load(&state));
    EXPECT_TRUE(prefs.load_problem().empty()) << prefs.load_problem();
    EXPECT_TRUE(log.Texts(LogLevel::Warning).empty());
  }

  TempDir volume;
  Conf valid;
  valid.Int("isActive", 1).Strings("folders", {"/A"});
  {
    VolumePrefs writer(volume.path());
    ErrorState state;
    ASSERT_TRUE(writer.PlaceConf(valid.root, &state)) << state.text();
  }
  const std::string path = volume / ".zentavo/pref.plist";
  const std::vector<uint8_t> bytes = testing::ReadWhole(path);
  platform::FaultInjectingFileSystem fs;
  // The fault covers the whole length of the file, so the intact configuration on disk cannot be
  // read through this file system.
  fs.FailReads("pref.plist", 0, bytes.size(), EIO);
  RecordingLog log;
  VolumePrefs prefs(volume.path(), fs, &log);
  ErrorState state;
  ASSERT_TRUE(prefs.Load(&state));
  EXPECT_EQ(prefs.RetrieveSettings(), nullptr);
  EXPECT_NE(prefs.load_problem().find(std::strerror(EIO)), std::string::npos) << prefs.load_problem();
  ASSERT_EQ(log.Texts(LogLevel::Warning).size(), 1u);
  Conf fresh;
  fresh.Int("isActive", 0);
  // The read fault is still armed, so moving the old file aside must not depend on reading it. The
  // check below uses an ordinary stream, which the fault does not affect.
  ASSERT_TRUE(prefs.PlaceConf(fresh.root, &state)) << state.text();
  EXPECT_EQ(testing::ReadWhole(volume / ".zentavo/-pref.plist"), bytes);
}

}  // namespace
}  // namespace qx::service
