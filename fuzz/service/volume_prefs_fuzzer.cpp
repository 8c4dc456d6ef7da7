// "pref.plist" lies in a folder any user of the volume may write. Loads a
// mutated file the way a vault does, builds the settings from it, stores it
// as a new configuration over an existing one (the merge) and loads the
// result again. Every failure must be an error, never a crash.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/bplist/bplist.h"
#include "service/settings/volume_prefs.h"

using namespace qx;
using namespace qx::service;

namespace {

std::string MakeDir(const char* name) {
  std::string pattern =
      (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/qx-prefs-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::string hidden = pattern + "/" + name;
  mkdir(hidden.c_str(), 0700);
  return pattern;
}

// A stored configuration the mutated one is merged into.
void WriteBase(const std::string& volume) {
  ErrorState state;
  ValueDocument* document = createDocument__value(&state);
  Value* root = createDict__value(document, 0, &state);
  placeInt__value(root, "isActive", 1, &state);
  Value* folders = placeArray__value(root, "folders", 7, &state);
  placeStringAt__value(folders, 0, "/Docs", 5, &state);
  Value* hlink = placeDict__value(root, "hlink", &state);
  placeInt64__value(hlink, "limitTime", 5, &state);
  ByteBuffer buffer;
  if (writeDocument__bplist(root, &buffer, &state)) {
    std::ofstream(volume + "/.zentavo/pref.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(buffer.data), buffer.length);
  }
  releaseDocument__value(document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input_volume = MakeDir(kHiddenFolderName);
  static const std::string merge_volume = MakeDir(kHiddenFolderName);
  std::ofstream(input_volume + "/.zentavo/pref.plist", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  ErrorState state;
  VolumePrefs prefs(input_volume);
  (void)prefs.Load(&state);  // hostile bytes may well not load: no configuration then
  auto settings = prefs.RetrieveSettings();
  if (prefs.conf() == nullptr) return 0;

  WriteBase(merge_volume);
  VolumePrefs stored(merge_volume);
  (void)stored.Load(&state);
  if (stored.PlaceConf(prefs.conf(), &state)) {
    VolumePrefs again(merge_volume);
    (void)again.Load(&state);
    if (again.conf() == nullptr) std::abort();  // what we wrote must read back
    again.RetrieveSettings();
  }
  return 0;
}
