/*
 * Turns the property list in a volume's hidden folder into an in-memory document and writes it
 * back after a change. Load fills document_ and conf_, where conf_ points into document_ and lives
 * only as long as it does. PlaceConf and PlaceUpdated edit that tree, drop the cached settings_
 * and end in Save, while RetrieveSettings rebuilds the cache on demand. A file that cannot be used
 * leaves its reason in load_problem_, which makes the next Save move the file aside before
 * writing.
 */
#include "service/settings/volume_prefs.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/bplist/bplist.h"
#include "service/store/pinned_folder.h"
#include "service/store/store_error.h"

namespace qx::service {

namespace {

// Far above any real configuration; a bigger file is not ours.
constexpr uint64_t kMaxPrefsFile = 16u << 20;

// An entry carries its key directly or only as an id, which is looked up in the document that owns
// `dict`; so the dictionary must be the one the entry came from. The result can be null, and
// callers check for it.
const KeyEntry* EntryKey(const Value* dict, const DictEntry* entry) {
  return entry->key != nullptr ? entry->key : keyById__value(documentOf__value(dict), entry->keyId);
}

// Counts by walking, so it matches exactly the entries that forEachEntry visits in the comparison
// below.
uint32_t PresentEntries(const Value* dict) {
  uint32_t count = 0;
  forEachEntry(dict, [&](DictEntry*) {
    ++count;
    return true;
  });
  return count;
}

// Merges the configuration `from` into the stored dictionary `into`: a
// dictionary merges into a stored dictionary key by key (so keys the client
// did not send survive), while an array or a scalar replaces the stored
// value whole (an array is a dictionary keyed by index, and a key-by-key
// merge would keep the tail of a shortened list).
bool MergeConf(Value* into, const Value* from, ValueDocument* document, bool* changed, ErrorState* state) {
  // Carries a failure out of the callback. Returning false ends the walk, so a later entry cannot
  // overwrite the failed result with true.
  bool ok = true;
  forEachEntry(from, [&](DictEntry* entry) {
    const KeyEntry* key = EntryKey(from, entry);
    if (key == nullptr) return true;
    Value* old = retrieveChild__value(into, key->text.data, key->text.length);
    const Value* value = entry->value;
    const auto is_dictionary = [](const Value* v) {
      return v != nullptr && v->type == ValueType::Dict && !isArray__value(v);
    };
    // Both sides must be real dictionaries to go one level deeper. A sent {"trash": 1} over a
    // stored {"trash": 0, "checkMode": 2} gives {"trash": 1, "checkMode": 2}; with any other
    // pairing the sent value replaces the stored one.
    if (is_dictionary(old) && is_dictionary(value)) {
      ok = MergeConf(old, value, document, changed, state);
      return ok;
    }
    // Leaving an equal value alone keeps *changed false, which is what lets PlaceConf skip the
    // write when a client sends the same configuration again.
    if (ValuesEqual(old, value)) return true;
    // Cloned into the stored document, because `from` belongs to the caller and may be gone while
    // the stored tree lives on.
    Value* copy = cloneValue__value(value, document, state);
    ok = copy != nullptr && placeChild__value(into, key->text.data, key->text.length, copy, state) != nullptr;
    *changed = *changed || ok;
    return ok;
  });
  return ok;
}

}  // namespace

bool ValuesEqual(const Value* a, const Value* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->type != b->type) return false;
  if (a->type != ValueType::Dict) {
    return a->payloadSize == b->payloadSize && std::memcmp(a->payload, b->payload, a->payloadSize) == 0;
  }
  // Arrays share the Dict type, so the two kinds are told apart here. With equal counts, a one-way
  // walk over `a` is enough: {x} against {x, y} already fails as 1 against 2, and a key of `a`
  // missing in `b` is found below.
  if (isArray__value(a) != isArray__value(b) || PresentEntries(a) != PresentEntries(b)) return false;
  bool equal = true;
  forEachEntry(a, [&](DictEntry* entry) {
    const KeyEntry* key = EntryKey(a, entry);
    const Value* other = key == nullptr ? nullptr : retrieveChild__value(b, key->text.data, key->text.length);
    equal = key != nullptr && ValuesEqual(entry->value, other);
    return equal;
  });
  return equal;
}

// Uses lstat so that a link is seen as a link and refused, not followed to its target. Failing to
// set the FAT attribute does not fail the call.
bool PrepareHiddenFolder(const std::string& hidden_folder, ErrorState* state) {
  struct stat st {};
  if (::lstat(hidden_folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return FailErrno(state, errno, ("cannot examine " + hidden_folder).c_str());
    // EEXIST means that something took the name since the first lstat. It is no error yet: the
    // second lstat fills `st`, and the checks below judge whatever is there now.
    if (::mkdir(hidden_folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return FailErrno(state, errno, ("cannot create " + hidden_folder).c_str());
    }
    if (::lstat(hidden_folder.c_str(), &st) != 0) return FailErrno(state, errno, hidden_folder.c_str());
  }
  if (S_ISLNK(st.st_mode)) return FailErrno(state, ELOOP, (hidden_folder + " is a symbolic link").c_str());
  if (!S_ISDIR(st.st_mode)) return FailErrno(state, ENOTDIR, (hidden_folder + " is not a folder").c_str());
  // On FAT the leading dot hides nothing from Windows: set the attribute
  // too. Other file systems answer the ioctl with an error, which is fine.
  const int fd = ::open(hidden_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    uint32_t attributes = 0;
    // Writes the attribute only when it is not set yet, so repeated saves do not touch the
    // folder's attributes again.
    if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0 && !(attributes & ATTR_HIDDEN)) {
      attributes |= ATTR_HIDDEN;
      (void)::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
    }
    ::close(fd);
  }
  return true;
}

// One trailing slash is dropped before the name is joined: "/media/a/" and "/media/a" both give
// "/media/a/.zentavo". A root of a single "/" is not shortened.
VolumePrefs::VolumePrefs(const std::string& volume_root, platform::FileSystem& fs, LogSink* log)
    : fs_(fs),
      log_(log),
      hidden_folder_((volume_root.size() > 1 && volume_root.back() == '/'
                          ? volume_root.substr(0, volume_root.size() - 1)
                          : volume_root) +
                     "/" + kHiddenFolderName) {}

// Frees conf_ along with the document. Settings handed out earlier are separate objects and stay
// valid for their holders.
VolumePrefs::~VolumePrefs() {
  if (document_ != nullptr) releaseDocument__value(document_);
}

// A non-empty load_problem_ is the signal Save acts on, so each case where an existing file is
// rejected has to pass through here.
void VolumePrefs::NoteUnusable(const std::string& why) {
  load_problem_ = why;
  writeLine__log(log_, LogLevel::Warning,
                 "The protection settings %s cannot be used: %s. The volume is not protected until its "
                 "protection is set again; the file is kept (as %s once new settings are stored).",
                 prefs_path().c_str(), why.c_str(), kPrefsAsideName);
}

// Every path returns true; what went wrong is told through load_problem_ and the log, not through
// the state argument.
bool VolumePrefs::Load(ErrorState*) {
  // The old configuration goes first, so a reload that stops early leaves the volume without one
  // instead of with outdated values.
  if (document_ != nullptr) releaseDocument__value(document_);
  document_ = nullptr;
  conf_ = nullptr;
  settings_.reset();
  load_problem_.clear();
  PinnedFolder folder(fs_);
  ErrorState pinned;
  if (!folder.Pin(hidden_folder_, &pinned)) {
    // No hidden folder yet: a volume never protected. Anything else in its
    // place is refused by the next save too, and said now.
    struct stat st {};
    const platform::IoStatus there = fs_.LinkStatus(hidden_folder_, &st);
    // Pinning failed although something is there, or it could not be examined. Only ENOENT counts
    // as a volume that was never protected.
    if (there.ok() || there.error() != ENOENT) NoteUnusable(pinned.text());
    return true;
  }
  std::unique_ptr<platform::File> file;
  const platform::IoStatus opened = fs_.OpenUntrusted(folder.Below(kPrefsFileName), &file);
  if (!opened.ok()) {
    if (opened.error() != ENOENT) NoteUnusable(opened.message());
    return true;
  }
  uint64_t size = 0;
  const platform::IoStatus sized = file->Size(&size);
  if (!sized.ok()) {
    NoteUnusable(sized.message());
    return true;
  }
  // Checked before the buffer is allocated, so the file's size cannot demand unbounded memory.
  // Exactly 16777216 bytes still pass, one more does not.
  if (size == 0 || size > kMaxPrefsFile) {
    NoteUnusable(size == 0
                     ? "the file is empty"
                     : "the file is " + std::to_string(size) + " bytes long, far more than any settings");
    return true;
  }
  std::vector<uint8_t> bytes(size);
  const platform::IoStatus read = platform::ReadExactAt(*file, 0, bytes.data(), bytes.size());
  if (!read.ok()) {
    NoteUnusable(read.message());
    return true;
  }
  ErrorState parsed;
  ValueDocument* document = nullptr;
  Value* top = nullptr;
  if (!readDocument__bplist(bytes.data(), bytes.size(), &document, &top, &parsed)) {
    NoteUnusable("not a readable property list (" + parsed.text() + ")");
    return true;
  }
  // An array root also has type Dict and needs its own test. `top` lies inside `document`, so
  // releasing the document is enough.
  if (top == nullptr || top->type != ValueType::Dict || isArray__value(top)) {
    releaseDocument__value(document);
    NoteUnusable("its property list holds no settings dictionary");
    return true;
  }
  document_ = document;
  conf_ = top;
  return true;
}

std::shared_ptr<const VolumeSettings> VolumePrefs::RetrieveSettings() {
  if (conf_ == nullptr) return nullptr;
  // Built on first use after a change. A reader that still holds the previous object keeps it
  // unchanged.
  if (settings_ == nullptr) settings_ = BuildVolumeSettings(conf_);
  return settings_;
}

bool VolumePrefs::PlaceConf(const Value* conf, ErrorState* state) {
  if (conf == nullptr || conf->type != ValueType::Dict)
    return FailErrno(state, EINVAL, "a volume configuration must be a dictionary");
  bool changed = false;
  if (document_ == nullptr) {
    ValueDocument* document = createDocument__value(state);
    if (document == nullptr) return false;
    Value* copy = cloneValue__value(conf, document, state);
    if (copy == nullptr) {
      releaseDocument__value(document);
      return false;
    }
    document_ = document;
    conf_ = copy;
    // A first configuration counts as a change even when it is empty, so it is written.
    changed = true;
  } else if (!MergeConf(conf_, conf, document_, &changed, state)) {
    return false;
  }
  if (!changed) return true;
  settings_.reset();
  // Set after the merge, so it overrides any "isUpdated" the client sent along.
  if (placeBool__value(conf_, "isUpdated", false, state) == nullptr) return false;
  return Save(state);
}

bool VolumePrefs::PlaceUpdated(int32_t value, ErrorState* state) {
  // Without a configuration there is nothing to mark, and no file is created just for the flag.
  if (conf_ == nullptr) return true;
  if (placeInt__value(conf_, "isUpdated", value, state) == nullptr) return false;
  settings_.reset();
  return Save(state);
}

// The order matters: check the folder, pin it, move an unusable file aside, then write. If moving
// aside fails, the save stops before the old file could be replaced.
bool VolumePrefs::Save(ErrorState* state) {
  if (!PrepareHiddenFolder(hidden_folder_, state)) return false;
  // Written through the folder just checked, not through whatever its name
  // points at by the time the file is written.
  PinnedFolder folder(fs_);
  if (!folder.Pin(hidden_folder_, state)) return false;
  if (!load_problem_.empty()) {
    // The file that could not be read is the user's own settings, maybe
    // only damaged: kept aside, never written over.
    struct stat st {};
    if (folder.directory().StatusAt(kPrefsFileName, &st).ok()) {
      const platform::IoStatus moved = folder.directory().RenameAt(kPrefsFileName, kPrefsAsideName);
      if (!moved.ok()) return FailIo(state, moved);
      writeLine__log(log_, LogLevel::Warning, "The unusable protection settings %s are kept as %s.",
                     prefs_path().c_str(), (hidden_folder_ + "/" + kPrefsAsideName).c_str());
    }
    // Cleared so that the next save does not move the newly written file over the one kept aside.
    load_problem_.clear();
  }
  ByteBuffer buffer;
  if (!writeDocument__bplist(conf_, &buffer, state)) return false;
  platform::IoStatus status =
      platform::WriteFileAtomically(fs_, folder.Below(kPrefsFileName), buffer.data, buffer.length);
  if (!status.ok()) return FailIo(state, status);
  return true;
}

}  // namespace qx::service
