/*
 * Talks to the protection service over a socket: the operations build a message, and sendCall adds
 * the namespace and posts it. request() makes that a blocking call, waiting on a shared waiter
 * until the completion fills it or the time-out passes. Enumerations do not block: they hold a
 * slot in a callback table, their records arrive as notifications whose path names the slot, and
 * the final answer frees it. closeMutex_ guards the closed flag and slotsMutex_ the table.
 * create() starts the dispatcher's threads before it makes the connection, and closing takes them
 * down in the opposite order.
 */
#include "protection/vault_client.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "common/error/log_sink.h"
#include "common/mps/socket_access.h"

namespace qx {
namespace {

constexpr std::string_view kCallbackPrefix = "mps/cb/func";
constexpr const char* kNsConf = "conf/control";
constexpr const char* kNsVault = "vault/control";
constexpr const char* kNsHandle = "os/handle";

// One synchronous request: the caller waits on it, the completion fills it.
// Shared, so a completion that arrives after the caller gave up finds it
// still there.
struct SyncWaiter {
  std::mutex mutex;
  std::condition_variable answered;
  // Kept apart from ok, so that a failed answer ends the wait as well.
  bool done = false;
  bool ok = false;
  ErrorState error;
  std::unique_ptr<MpsMessage> call;
};

// Takes both cases, so 'b' and 'B' give 11; -1 marks a character that is no hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool FillDevicePath(MpsMessage* call, const std::string& devicePath, ErrorState* state) {
  return placeString__value(call->dict, "sDevicePath", devicePath, state) != nullptr;
}

// The call's dictionary (the merged answer) handed to the caller.
void HandOut(std::unique_ptr<MpsMessage>& call, OwnedDict* answer) {
  // Without a receiver the dictionary stays with the call. Otherwise the document moves over
  // together with the pointer into it, and the call's pointers are cleared so that the tree has
  // one owner.
  if (!answer) return;
  answer->document.reset(call->document);
  answer->dict = call->dict;
  call->document = nullptr;
  call->dict = nullptr;
}

}  // namespace

// Accepts the prefix followed by up to eight hex digits: "mps/cb/func0000000a" gives 10. The index
// is written on success alone, and is then below kCallbackSlots, so callers use it on the table
// without a check of their own.
bool parseCallbackPath__api(std::optional<std::string_view> path, uint32_t* index, ErrorState* state) {
  if (!path) {
    setText__cause(state, kErrorUnspecified, "sPath slot is absent.");
    return false;
  }
  // At most eight digits, so a long path cannot wrap around into a valid
  // index.
  bool valid = path->size() > kCallbackPrefix.size() - 1 &&
               path->substr(0, kCallbackPrefix.size()) == kCallbackPrefix &&
               path->size() - kCallbackPrefix.size() <= 8;
  uint32_t value = 0;
  if (valid) {
    for (char c : path->substr(kCallbackPrefix.size())) {
      const int digit = HexDigit(c);
      if (digit < 0) {
        valid = false;
        break;
      }
      value = value * 16 + static_cast<uint32_t>(digit);
    }
  }
  if (!valid || value >= kCallbackSlots) {
    // The length is passed along because a string_view need not end in a zero byte.
    setFormatted__cause(state, kErrorUnspecified, "Unknown ns path '%.*s'.", static_cast<int>(path->size()),
                        path->data());
    return false;
  }
  *index = value;
  return true;
}

// A dictionary without a readable path is passed on as an absent one, so it gets the message for a
// missing path and not the one for an unknown path.
bool parseCallbackPath__api(const Value* dict, uint32_t* index, ErrorState* state) {
  std::string_view path;
  if (!retrieveString__value(dict, CallEnvelope::kPathKey, &path))
    return parseCallbackPath__api(std::nullopt, index, state);
  return parseCallbackPath__api(path, index, state);
}

std::string callbackPath__api(uint32_t index) {
  char buffer[64];
  // Eight digits are also the most that parseCallbackPath__api takes: index 26 becomes
  // "mps/cb/func0000001a" and parses back to 26.
  std::snprintf(buffer, sizeof buffer, "mps/cb/func%08x", index);
  return buffer;
}

// Builds a configuration with protection off, two folders and five patterns. A step that fails
// returns an empty OwnedDict, and the half-built document goes with the local conf.
OwnedDict defaultVaultConf(ErrorState* state) {
  OwnedDict conf;
  conf.document.reset(createDocument__value(state));
  if (!conf.document) return {};
  Value* root = rootDict__value(conf.document.get());
  Value* mdata = placeDict__value(root, "mdata", state);
  if (!mdata || !placeBool__value(mdata, "isActive", false, state)) return {};
  // The numbers equal the lengths of the key names, 7, 8 and 13, and not the element counts, which
  // are 2, 5 and 5. A renamed key needs its number changed too.
  Value* folders = placeArray__value(mdata, "folders", 7, state);
  Value* patterns = placeArray__value(mdata, "patterns", 8, state);
  Value* flags = placeArray__value(mdata, "patternsFlags", 13, state);
  if (!folders || !patterns || !flags) return {};
  static constexpr std::string_view kFolders[] = {"\\Users", "\\Documents and Settings"};
  static constexpr std::string_view kPatterns[] = {".*", "*.bak", "*~", "$*", "System Volume Information"};
  static constexpr int32_t kFlags[] = {3, 1, 1, 3, 2};
  for (uint32_t i = 0; i < std::size(kFolders); ++i)
    if (!placeStringAt__value(folders, i, kFolders[i].data(), kFolders[i].size(), state)) return {};
  // Patterns and flags are matched by position: "*.bak" at index 1 has flags 1. The loop counts
  // kPatterns, so a pattern added there needs an entry in kFlags as well.
  for (uint32_t i = 0; i < std::size(kPatterns); ++i) {
    if (!placeStringAt__value(patterns, i, kPatterns[i].data(), kPatterns[i].size(), state) ||
        !placeIntAt__value(flags, i, kFlags[i], state))
      return {};
  }
  conf.dict = root;
  return conf;
}

// Decides in steps: a call that was not delivered or has no answer takes over the given failure,
// an answer that cannot be parsed reports that, and otherwise readAnswer__mps gives the verdict.
bool completeCall__api(bool delivered, MpsMessage* call, ErrorState* failure, ErrorState* state) {
  if (!delivered || !call || !call->answer) {
    moveState__cause(state, failure);
    return false;
  }
  MpsMessage* answer = call->answer.get();
  ErrorState parse;
  // The body is parsed here just when the answer has no dictionary yet.
  if (!answer->dict && !parseBody__mps(answer, &parse)) {
    moveState__cause(state, &parse);
    setFormatted__cause(state, kErrorUnspecified, "The service's answer cannot be read.");
    return false;
  }
  return readAnswer__mps(call, state);
}

VaultClient::VaultClient(const Options& options) : options_(options) {
  if (options_.socketPath.empty()) options_.socketPath = vaultdSocketPath();
}

std::unique_ptr<VaultClient> VaultClient::create(const Options& options, ErrorState* state) {
  std::unique_ptr<VaultClient> client(new VaultClient(options));
  client->agency_ = Agency::create();
  if (!client->agency_ ||
      !client->agency_->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread)) {
    setText__cause(state, kErrorUnspecified, "The service client's dispatcher cannot be started.");
    return nullptr;
  }
  // A plain pointer is enough for the handler: the VaultClient owns client_, and its destructor
  // closes and resets it before the object goes.
  VaultClient* raw = client.get();
  client->client_ = std::make_unique<MpsClient>(
      *client->agency_, client->options_.socketPath,
      [raw](std::unique_ptr<MpsMessage>& message, MpsConnection& connection, ErrorState* failure) {
        ErrorState refused;
        if (raw->dispatchCallback(message, &refused)) return true;
        // The text is copied before refused is moved into failure below, so the log and the caller
        // both get the cause.
        const std::string cause = refused.text();
        writeProgramRecord__log(raw->options_.log, "%.255s", cause.c_str());
        if (failure) moveState__cause(failure, &refused);
        (void)connection;
        return false;
      });
  return client;
}

// This also runs when create gives up early, so closing has to cope with a client_ or agency_ that
// was not made.
VaultClient::~VaultClient() { closeClient__vault_api(); }

// A false return means that answer will not run, so the caller undoes its own preparations, as
// beginEnumRecordsW__vault_api does with its slot. The error handed to answer lives just for that
// call; a receiver that needs it later has to move it out.
bool VaultClient::sendCall(std::string_view ns, std::unique_ptr<MpsMessage> call, AnswerProc answer,
                           ErrorState* state) {
  {
    std::lock_guard lock(closeMutex_);
    if (closed_) {
      setText__cause(state, kErrorCancelled, "The service client is closed.");
      return false;
    }
  }
  // Set at sending time, after any merge, so a path key that came in with a caller's dictionary
  // gives way to the namespace.
  if (!placeString__value(call->dict, CallEnvelope::kPathKey, ns, state)) return false;
  call->kind = MessageKind::Call;
  call->completion = [answer = std::move(answer)](bool ok, std::unique_ptr<MpsMessage> message,
                                                  ErrorState* failure) {
    ErrorState verdict;
    // The verdict has to be reached before the next line moves the message away.
    const bool good = completeCall__api(ok, message.get(), failure, &verdict);
    answer(good, std::move(message), &verdict);
  };
  client_->postCall(std::move(call));
  return true;
}

bool VaultClient::request(std::string_view ns, std::unique_ptr<MpsMessage> call,
                          std::unique_ptr<MpsMessage>* keep, ErrorState* state) {
  // Ends here for callers that pass on the result of createCall__mps unchecked.
  if (!call) return false;
  auto waiter = std::make_shared<SyncWaiter>();
  const bool sent = sendCall(
      ns, std::move(call),
      [waiter](bool ok, std::unique_ptr<MpsMessage> answered, ErrorState* failure) {
        std::lock_guard lock(waiter->mutex);
        waiter->ok = ok;
        if (!ok) moveState__cause(&waiter->error, failure);
        waiter->call = std::move(answered);
        waiter->done = true;
        waiter->answered.notify_all();
      },
      state);
  if (!sent) return false;
  std::unique_lock lock(waiter->mutex);
  // The predicate is tested before the first wait, so an answer that came earlier is not missed,
  // and again after a wake-up without cause. A false result means the time-out passed with no
  // answer.
  if (!waiter->answered.wait_for(lock, options_.requestTimeout, [&] { return waiter->done; })) {
    setErrno__cause(state, ETIMEDOUT);
    setFormatted__cause(state, kErrorUnspecified, "The protection service did not answer within %lld ms.",
                        static_cast<long long>(options_.requestTimeout.count()));
    return false;
  }
  if (!waiter->ok) {
    moveState__cause(state, &waiter->error);
    return false;
  }
  if (keep) *keep = std::move(waiter->call);
  return true;
}

bool VaultClient::placeVaultW__conf_api(const std::string& devicePath, const Value* confRoot,
                                        ErrorState* state) {
  auto call = createCall__mps(kNsConf, "placeVaultConf", state);
  // The device path is placed after the merge, so the partition asked for wins over an sDevicePath
  // already in confRoot.
  if (!call || mergeDict__value(call->dict, confRoot, state) < 0 ||
      !FillDevicePath(call.get(), devicePath, state))
    return false;
  return request(kNsConf, std::move(call), nullptr, state);
}

bool VaultClient::retrieveVaultW__conf_api(const std::string& devicePath, OwnedDict* answer,
                                           ErrorState* state) {
  auto call = createCall__mps(kNsConf, "retrieveVaultConf", state);
  if (!call || !FillDevicePath(call.get(), devicePath, state)) return false;
  std::unique_ptr<MpsMessage> answered;
  if (!request(kNsConf, std::move(call), &answered, state)) return false;
  HandOut(answered, answer);
  return true;
}

bool VaultClient::placeGlobal__conf_api(const Value* dict, ErrorState* state) {
  auto call = createCall__mps(kNsConf, "placeGlobalConf", state);
  if (!call || mergeDict__value(call->dict, dict, state) < 0) return false;
  // A dictionary read from the service carries its own routing keys; the
  // call's are put back over them.
  if (!placeString__value(call->dict, CallEnvelope::kFunctionKey, "placeGlobalConf", state)) return false;
  return request(kNsConf, std::move(call), nullptr, state);
}

bool VaultClient::retrieveGlobal__conf_api(OwnedDict* answer, ErrorState* state) {
  auto call = createCall__mps(kNsConf, "retrieveGlobalConf", state);
  std::unique_ptr<MpsMessage> answered;
  // The other operations test the call first because they write to its dictionary; this one adds
  // nothing and leaves a null call to request().
  if (!request(kNsConf, std::move(call), &answered, state)) return false;
  HandOut(answered, answer);
  return true;
}

bool VaultClient::retrieveInfoW__vault_api(const std::string& devicePath, OwnedDict* answer,
                                           ErrorState* state) {
  auto call = createCall__mps(kNsVault, "retrieveInfo", state);
  if (!call || !FillDevicePath(call.get(), devicePath, state)) return false;
  std::unique_ptr<MpsMessage> answered;
  if (!request(kNsVault, std::move(call), &answered, state)) return false;
  HandOut(answered, answer);
  return true;
}

// Returns a descriptor that the service passed over the socket. nHandle is a position in the
// received descriptors and not a descriptor number: with one received, 0 is accepted and 1
// refused. The caller owns the result, which is empty on failure.
UniqueFd VaultClient::openFileThroughService(const std::string& path, ErrorState* state) {
  auto call = createCall__mps(kNsHandle, "OpenFile", state);
  if (!call || !placeString__value(call->dict, "sPath", path, state) ||
      !placeInt__value(call->dict, "nProcessId", static_cast<int32_t>(::getpid()), state))
    return {};
  std::unique_ptr<MpsMessage> answered;
  if (!request(kNsHandle, std::move(call), &answered, state)) return {};
  int64_t index = -1;
  MpsMessage* answer = answered->answer.get();
  // The index is read from the call's dictionary, the descriptors from the answer message itself.
  if (!retrieveInt64__value(answered->dict, "nHandle", &index) || !answer || index < 0 ||
      static_cast<uint64_t>(index) >= answer->receivedFds.size() || !answer->receivedFds[index].valid()) {
    setText__cause(state, kErrorUnspecified, "The service answered without a file descriptor.");
    return {};
  }
  return std::move(answer->receivedFds[index]);
}

// Returns the index of the slot taken, or -1 when the table is full. With nextSlot_ at 5 and slot
// 5 in use, slot 6 is given out and the next search starts at 7, wrapping at the end of the table.
int VaultClient::takeSlot(Slot slot) {
  std::lock_guard lock(slotsMutex_);
  // In turn rather than the lowest free one: a slot given up is the last to
  // be given out again, so the late records of its old enumeration (refused
  // meanwhile) have the longest time to pass.
  for (uint32_t n = 0; n < kCallbackSlots; ++n) {
    const uint32_t i = (nextSlot_ + n) % kCallbackSlots;
    if (slots_[i].procedure) continue;
    // Counts up with each slot given out, so a former holder's ticket does not match the slot's
    // next user.
    slot.ticket = ++lastTicket_;
    slots_[i] = std::move(slot);
    nextSlot_ = (i + 1) % kCallbackSlots;
    return static_cast<int>(i);
  }
  return -1;
}

void VaultClient::freeSlot(uint32_t index, uint64_t ticket) {
  if (index >= kCallbackSlots) return;
  std::lock_guard lock(slotsMutex_);
  // The index alone would not do: the slot may have been abandoned and given to another
  // enumeration, whose ticket differs and which must keep it.
  if (slots_[index].ticket == ticket) slots_[index] = {};
}

// Looks the slot up by ticket, as the caller does not know its index. Ticket 0 is what a failed
// start reports and is ignored. Later records are refused, but one already being handled runs to
// its end, and the enumeration's end procedure still follows with the answer.
void VaultClient::abandonEnumRecords__vault_api(uint64_t ticket) {
  if (ticket == 0) return;
  std::lock_guard lock(slotsMutex_);
  for (Slot& slot : slots_)
    if (slot.ticket == ticket) slot = {};
}

unsigned VaultClient::callbacksInUse() {
  std::lock_guard lock(slotsMutex_);
  unsigned used = 0;
  for (const Slot& slot : slots_) used += slot.procedure ? 1 : 0;
  return used;
}

// On success the slot stays taken until the answer, an abandon or the closing of the client. On
// failure neither record nor end is called, and the ticket stays 0.
bool VaultClient::beginEnumRecordsW__vault_api(const std::string& devicePath, RecordProc record, EndProc end,
                                               ErrorState* state, uint64_t* ticket) {
  if (ticket) *ticket = 0;
  auto call = createCall__mps(kNsVault, "enumRecords", state);
  if (!call || !FillDevicePath(call.get(), devicePath, state) ||
      !placeInt__value(call->dict, "nMode", 1, state))
    return false;
  Slot slot;
  slot.procedure = std::make_shared<const RecordProc>(std::move(record));
  // The slot comes before sending because the call carries its path, and records may arrive ahead
  // of the answer.
  const int index = takeSlot(std::move(slot));
  if (index < 0) {
    setFormatted__cause(state, kErrorUnspecified, "Callbacks table is full (max:%d).",
                        static_cast<int>(kCallbackSlots));
    return false;
  }
  uint64_t taken = 0;
  {
    std::lock_guard lock(slotsMutex_);
    taken = slots_[index].ticket;
  }
  const std::string path = callbackPath__api(static_cast<uint32_t>(index));
  Value* fnVisit = placeDict__value(call->dict, "fnVisit", state);
  if (!fnVisit || !placeString__value(fnVisit, CallEnvelope::kPathKey, path, state)) {
    freeSlot(static_cast<uint32_t>(index), taken);
    return false;
  }
  // The answer frees the slot only while this enumeration still holds it: a
  // caller that gave up may have seen it given to another one since.
  const bool sent = sendCall(
      kNsVault, std::move(call),
      [this, index, taken, end = std::move(end)](bool ok, std::unique_ptr<MpsMessage> answered,
                                                   ErrorState* failure) {
        // The message and the slot are given up before end runs, so end can start another
        // enumeration even if the table was full.
        answered.reset();
        freeSlot(static_cast<uint32_t>(index), taken);
        end(ok, failure);
      },
      state);
  if (!sent) {
    freeSlot(static_cast<uint32_t>(index), taken);
    return false;
  }
  // The answer may have come and freed the slot by now; abandoning with this ticket then finds no
  // match and changes nothing.
  if (ticket) *ticket = taken;
  return true;
}

// Hands one record to the procedure its path names. On true the message has been consumed; on
// false it stays with the caller, whose handler logs the reason.
bool VaultClient::dispatchCallback(std::unique_ptr<MpsMessage>& message, ErrorState* state) {
  // One reader per thread: its texts and arrays keep their room from record
  // to record.
  thread_local VaultRecordFields fields;
  if (message->dict)
    collectVaultRecordFields(message->dict, &fields);
  else if (!readVaultRecordFields(message->body.data, message->body.length, &fields, state))
    return false;
  uint32_t index = 0;
  if (!parseCallbackPath__api(fields.nsPath(), &index, state)) return false;
  std::shared_ptr<const RecordProc> procedure;
  {
    std::lock_guard lock(slotsMutex_);
    // Copied under the lock and called outside it, so a record procedure may abandon its own
    // enumeration without a deadlock, and the procedure outlives a slot cleared meanwhile.
    procedure = slots_[index].procedure;
  }
  if (!procedure) {
    setFormatted__cause(state, kErrorUnspecified, "Callback func%08x is not registered.", index);
    return false;
  }
  if (message->kind == MessageKind::Call) {
    // The service never calls the client; a call would stay unanswered if a
    // record procedure took it.
    setText__cause(state, kErrorUnspecified, "The service client takes notifications only.");
    return false;
  }
  (*procedure)(fields);
  // Released after the procedure has returned, as the fields it works on were read from this
  // message.
  message.reset();
  return true;
}

// Frees whatever holds the slot, with no ticket to compare. A null or unreadable path leaves the
// table as it is.
void VaultClient::freeCallback__api(const Value* fnVisit) {
  uint32_t index = 0;
  if (!fnVisit || !parseCallbackPath__api(fnVisit, &index, nullptr)) return;
  std::lock_guard lock(slotsMutex_);
  slots_[index] = {};
}

void VaultClient::closeClient__vault_api() {
  {
    std::lock_guard lock(closeMutex_);
    if (closed_) return;
    // Set first, so sendCall refuses new calls and a second close returns at once. The lock is
    // dropped before client_->close(), whose completions may try to send and would need it.
    closed_ = true;
  }
  // Pending calls fail now: their completions run (enumeration ends free
  // their slots) before close returns.
  if (client_) client_->close();
  {
    std::lock_guard lock(slotsMutex_);
    // Takes the slots that no completion freed, and with them their record procedures.
    for (Slot& slot : slots_) slot = {};
  }
  // The connection was built on the agency, so it goes before the agency's threads stop.
  client_.reset();
  if (agency_) agency_->stopThreads();
}

}  // namespace qx
