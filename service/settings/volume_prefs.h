// VolumePrefs: the configuration of one protected volume, kept as
// "pref.plist" (a binary property list whose root is the VolumeConf) in the
// volume's hidden folder ".zentavo".
//
// The hidden folder lies on a volume any user may write: it is never
// followed through a symbolic link, and "pref.plist" is read as untrusted
// bytes (bounded, parsed by the hardened reader), never mapped.
//
// A "pref.plist" that is there but cannot be used (unreadable, damaged, too
// large, not a file) leaves the volume without configuration, as a missing
// one does, but is said (load_problem(), and a warning in the log) and kept:
// the first save moves it aside to "-pref.plist" instead of writing over it.
//
// Storing a configuration merges it into the stored one: arrays the client
// sent replace the stored ones whole (so a folder or pattern the user
// removed is gone), dictionaries merge key by key, and keys it did not send
// ("hlink", unknown keys) stay. Nothing changed: nothing is written.
// Otherwise "isUpdated" becomes false and the file is replaced atomically.
//
// Used from one thread at a time (the vault's queue).
#pragma once

#include <memory>
#include <string>

#include "common/error/error_state.h"
#include "common/error/log_sink.h"
#include "common/value/value.h"
#include "platform/file/file.h"
#include "service/settings/volume_settings.h"

namespace qx::service {

inline constexpr const char* kHiddenFolderName = ".zentavo";
inline constexpr const char* kPrefsFileName = "pref.plist";
// Where an unusable "pref.plist" is kept once a new one is written.
inline constexpr const char* kPrefsAsideName = "-pref.plist";

// Creates the hidden folder below `volume_root` when missing (mode 0700) and
// checks that it is a real folder, not a link; marks it hidden on FAT.
[[nodiscard]] bool PrepareHiddenFolder(const std::string& hidden_folder, ErrorState* state);

class VolumePrefs {
 public:
  // `volume_root`: where the volume is mounted; `log` (may be null) gets
  // the warnings about a file that cannot be used.
  explicit VolumePrefs(const std::string& volume_root, platform::FileSystem& fs = platform::PosixFileSystem(),
                       LogSink* log = nullptr);
  ~VolumePrefs();
  VolumePrefs(const VolumePrefs&) = delete;
  VolumePrefs& operator=(const VolumePrefs&) = delete;

  // Loads "pref.plist". A missing or damaged file leaves the volume without
  // configuration and is no error (false only for memory); a damaged one is
  // logged and named by load_problem().
  [[nodiscard]] bool Load(ErrorState* state);
  // Why the "pref.plist" that is there could not be used; empty when it was
  // loaded, is missing, or was moved aside by a save since.
  const std::string& load_problem() const { return load_problem_; }

  // The current settings, null when the volume has no configuration.
  std::shared_ptr<const VolumeSettings> RetrieveSettings();
  // The stored VolumeConf, null when none (for "retrieveVaultConf").
  const Value* conf() const { return conf_; }

  [[nodiscard]] bool PlaceConf(const Value* conf, ErrorState* state);
  // Sets "isUpdated" and saves; nothing without a configuration.
  [[nodiscard]] bool PlaceUpdated(int32_t value, ErrorState* state);

  const std::string& hidden_folder() const { return hidden_folder_; }
  std::string prefs_path() const { return hidden_folder_ + "/" + kPrefsFileName; }

 private:
  [[nodiscard]] bool Save(ErrorState* state);
  // Notes why the file that is there cannot be used (logged).
  void NoteUnusable(const std::string& why);

  platform::FileSystem& fs_;
  LogSink* log_;
  std::string load_problem_;
  std::string hidden_folder_;
  ValueDocument* document_ = nullptr;
  Value* conf_ = nullptr;
  std::shared_ptr<const VolumeSettings> settings_;  // null when stale or none
};

// Deep equality of two values (dictionaries by key text).
bool ValuesEqual(const Value* a, const Value* b);

}  // namespace qx::service
