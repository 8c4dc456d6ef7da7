/*
 * Turns a received message into a parsed dictionary, picks a function from two route tables or the
 * file-opening path, and sees that the call gets its answer. Ownership of the message decides who
 * answers: while a function returns false the call is still in the caller's hands and carries only
 * a failure cause, and once it has been moved the function must return true and reply itself. Work
 * on a vault is looked up on the calling thread, then handed to that vault's queue together with
 * shared references to the vault, the call and the connection. Replies go through one helper,
 * which also supplies a cause when a failure has none.
 */
#include "service/pipe/requests.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "service/pipe/enum_records.h"

namespace qx::service {
namespace {

using Call = std::unique_ptr<MpsMessage>;

// Returns false so that a caller can record the cause and leave in one statement.
bool Fail(ErrorState* failure, ErrorCode code, const char* text) {
  setText__cause(failure, code, text);
  return false;
}

bool DevicePath(const Call& call, std::string_view* path, ErrorState* failure) {
  if (retrieveString__value(call->dict, "sDevicePath", path)) return true;
  return Fail(failure, kErrorMisuse, "No file path.");
}

// A null result means `failure` is already filled and the call has not been moved, so the caller
// can simply return false. The lookup has to come before the call is handed to a queue, since
// after that the cause could no longer be passed back through `failure`.
std::shared_ptr<Vault> FindVault(const RequestContext& context, const Call& call, ErrorState* failure) {
  std::string_view path;
  if (!DevicePath(call, &path, failure)) return nullptr;
  std::shared_ptr<Vault> vault = context.manager->findVault__vaults(path);
  if (!vault) Fail(failure, kErrorMisuse, "Vault with given path is not found.");
  return vault;
}

// Runs `work` on the vault's queue with the call; `work` answers it.
void OnVaultQueue(const std::shared_ptr<Vault>& vault, Call& call, MpsConnection& connection,
                  std::function<void(Vault&, Call&, MpsConnection&)> work) {
  // The message is a unique_ptr, which would make the closure move-only; a shared holder keeps it
  // copyable and still lets `work` move the message out when it replies.
  auto holder = std::make_shared<Call>(std::move(call));
  // Keeps the connection alive until the queued work has replied, even if its peer has left the
  // table by then. This needs a connection that is owned by a shared_ptr.
  auto held = connection.shared_from_this();
  vault->Post([vault, holder, held, work = std::move(work)] { work(*vault, *holder, *held); });
}

// Runs `work` as a request task of the vault (postWork__vault): after the
// tasks queued before it; a task the vault closed before running is answered
// "Execution is cancelled.".
void AsVaultWork(const std::shared_ptr<Vault>& vault, Call& call, MpsConnection& connection,
                 std::function<void(Vault&, Call&, MpsConnection&)> work) {
  auto holder = std::make_shared<Call>(std::move(call));
  auto held = connection.shared_from_this();
  // The closure is called with `run` false when the task is dropped, and must answer in that
  // branch too, or the client would wait for a reply that is not sent.
  postWork__vault(*vault, [vault, holder, held, work = std::move(work)](bool run) {
    if (run) {
      work(*vault, *holder, *held);
      return;
    }
    ErrorState state;
    setCode__cause(&state, kErrorCancelled);
    reply__requests(*held, std::move(*holder), false, &state);
  });
}

bool PlaceVaultConf(const RequestContext& context, Call& call, MpsConnection& connection,
                    ErrorState* failure) {
  std::shared_ptr<Vault> vault = FindVault(context, call, failure);
  if (!vault) return false;
  // From here the call is gone from this function, so it returns true whatever the queued work
  // finds; later failures travel in the reply.
  OnVaultQueue(vault, call, connection, [](Vault& vault, Call& call, MpsConnection& connection) {
    Value* conf = nullptr;
    // A call without "mdata" changes nothing and is answered as a success, with no restart.
    if (!retrieveDict__value(call->dict, "mdata", &conf)) {
      reply__requests(connection, std::move(call), true, nullptr);
      return;
    }
    ErrorState state;
    const bool placed = vault.PlaceConf(conf, &state);
    // The restart follows only a configuration that was accepted, and is requested before the
    // reply goes out.
    if (placed) restartVault__vault(vault);
    reply__requests(connection, std::move(call), placed, &state);
  });
  return true;
}

bool RetrieveVaultConf(const RequestContext& context, Call& call, MpsConnection& connection,
                       ErrorState* failure) {
  std::shared_ptr<Vault> vault = FindVault(context, call, failure);
  if (!vault) return false;
  OnVaultQueue(vault, call, connection, [](Vault& vault, Call& call, MpsConnection& connection) {
    ErrorState state;
    bool ok = true;
    if (const Value* conf = vault.prefs().conf()) {
      // The copy is made in the message's own document, because the answer is built from that
      // document while the original stays with the vault. A vault without a configuration skips
      // this and still answers with success.
      Value* clone = cloneValue__value(conf, call->document, &state);
      ok = clone != nullptr && placeChild__value(call->dict, "mdata", 5, clone, &state) != nullptr;
    }
    reply__requests(connection, std::move(call), ok, &state);
  });
  return true;
}

// Returns true on each path because the call is answered here, so the failure parameter is left
// unnamed. No vault queue is involved; the mutex alone orders changes to the switch.
bool PlaceGlobalConf(const RequestContext& context, Call& call, MpsConnection& connection, ErrorState*) {
  ErrorState state;
  bool saved;
  {
    std::lock_guard lock(context.manager->globalSwitchMutex());
    GlobalSwitch& globalSwitch = context.manager->globalSwitch();
    bool active = globalSwitch.is_active();
    int32_t number = 0;
    // The flag is accepted as a boolean or, failing that, as an integer where any nonzero number
    // means on: 1 gives true and 0 gives false. With neither, no new value is set, but the switch
    // is still saved.
    if (retrieveBool__value(call->dict, "isActive", &active)) {
      globalSwitch.set_active(active);
    } else if (retrieveInt__value(call->dict, "isActive", &number)) {
      globalSwitch.set_active(number != 0);
    }
    saved = globalSwitch.Save(&state);
  }
  // Runs after the block above has released the mutex, so the lock is not held while the vaults
  // restart. A failed save restarts nothing.
  if (saved) context.manager->restartAll__vaults();
  reply__requests(connection, std::move(call), saved, &state);
  return true;
}

bool RetrieveGlobalConf(const RequestContext& context, Call& call, MpsConnection& connection, ErrorState*) {
  ErrorState state;
  bool active;
  {
    // The lock covers just the read; the answer is built from the local copy.
    std::lock_guard lock(context.manager->globalSwitchMutex());
    active = context.manager->globalSwitch().is_active();
  }
  Value* answer = createDict__value(call->document, 0, &state);
  if (answer == nullptr || placeBool__value(answer, "isActive", active, &state) == nullptr) {
    reply__requests(connection, std::move(call), false, &state);
    return true;
  }
  call->dict = answer;  // the answer is this dictionary alone
  reply__requests(connection, std::move(call), true, nullptr);
  return true;
}

bool RetrieveInfo(const RequestContext& context, Call& call, MpsConnection& connection, ErrorState* failure) {
  std::shared_ptr<Vault> vault = FindVault(context, call, failure);
  if (!vault) return false;
  OnVaultQueue(vault, call, connection, [](Vault& vault, Call& call, MpsConnection& connection) {
    const VaultInfo info = vault.Info();
    ErrorState state;
    // Each step below runs only while `ok` holds, so the first placement that fails stops the rest
    // and leaves its cause in `state` for the reply.
    Value* data = placeDict__value(call->dict, "oMdata", &state);
    bool ok = data != nullptr && placeBool__value(data, "fIsOpened", info.isOpened, &state);
    if (ok && info.isOpened) {
      ok = placeInt__value(data, "nLiveFilesCount", static_cast<int32_t>(info.liveFiles), &state) &&
           placeInt__value(data, "nLiveFolderCount", static_cast<int32_t>(info.liveFolders), &state) &&
           placeInt__value(data, "nDeadFilesCount", static_cast<int32_t>(info.deadFiles), &state) &&
           placeBool__value(data, "fIsAnalyzing", info.isAnalyzing, &state) &&
           placeInt64__value(data, "dtModificationTime", info.modificationTime, &state);
    }
    // Sent for a closed vault as well, where it is false whatever `isActive` says; the counts
    // above are left out in that case.
    ok = ok && placeBool__value(data, "fIsActive", info.isOpened && info.isActive, &state);
    // A store that does not take writes records nothing: the caller shows it.
    ok = ok && placeBool__value(data, "fIsFailing", info.health.failing, &state);
    if (ok && info.health.failing) {
      ok = placeString__value(data, "sFailure", info.health.failure, &state) &&
           placeInt64__value(data, "dtFailingSince", info.health.failingSince, &state) &&
           placeInt__value(data, "nFailedWrites", static_cast<int32_t>(info.health.failedWrites), &state);
    }
    reply__requests(connection, std::move(call), ok, &state);
  });
  return true;
}

bool EraseOutdated(const RequestContext& context, Call& call, MpsConnection& connection,
                   ErrorState* failure) {
  std::shared_ptr<Vault> vault = FindVault(context, call, failure);
  if (!vault) return false;
  // Goes through the request tasks rather than the plain queue, so it waits for tasks queued
  // earlier and is answered as cancelled if the vault closes first.
  AsVaultWork(vault, call, connection, [](Vault& vault, Call& call, MpsConnection& connection) {
    ErrorState state;
    Value* data = nullptr;
    if (!retrieveDict__value(call->dict, "oMdata", &data)) {
      reply__requests(connection, std::move(call), true, nullptr);
      return;
    }
    // The order matters: a store that is not wanted is refused before the attempt to open it.
    if (!vault.StoreWanted() || !vault.EnsureStoreOpen()) {
      setFormatted__cause(&state, kErrorMisuse,
                          "Pellisk can't handle a query of erasing outdated files (host:%p,hasDb:%d).",
                          static_cast<void*>(&vault), 0);
      reply__requests(connection, std::move(call), false, &state);
      return;
    }
    int64_t sentinel = 0;
    retrieveInt64__value(data, "dtSentinel", &sentinel);
    // A negative time is raised to 0 before the unsigned cast. Without that, -1 would become
    // 18446744073709551615 and act as a limit far in the future.
    const bool erased =
        vault.store().EraseOutdated(static_cast<uint64_t>(std::max<int64_t>(sentinel, 0)), &state);
    reply__requests(connection, std::move(call), erased, &state);
  });
  return true;
}

bool RemoveVault(const RequestContext& context, Call& call, MpsConnection& connection, ErrorState* failure) {
  std::shared_ptr<Vault> vault = FindVault(context, call, failure);
  if (!vault) return false;
  AsVaultWork(vault, call, connection, [](Vault& vault, Call& call, MpsConnection& connection) {
    ErrorState state;
    // Files are removed only from a vault that is idle or monitoring. The check sits inside the
    // task, so it judges the state when the removal is about to run, not when the call arrived.
    if (!isIdle__vault(vault) && !isMonitoring__vault(vault)) {
      setText__cause(&state, kErrorUnspecified, "Vault is in transition state.");
      reply__requests(connection, std::move(call), false, &state);
      return;
    }
    const bool removed = vault.RemoveFiles(&state);
    reply__requests(connection, std::move(call), removed, &state);
  });
  return true;
}

// Opens the file for the caller (see file_opening.h for what a caller other
// than root may have).
bool OpenFile(const RequestContext& context, Call& call, MpsConnection& connection, ErrorState* failure) {
  std::string_view path;
  if (!retrieveString__value(call->dict, "sPath", &path)) return Fail(failure, kErrorMisuse, "No file path.");
  int32_t processId = 0;
  retrieveInt__value(call->dict, "nProcessId", &processId);
  ErrorState state;
  // What may be opened is judged by the connection's stored credentials, not by anything in the
  // call. This runs on the calling thread, since no vault is touched.
  UniqueFd file = OpenFileForPeer(std::string(path), context.peer, &state);
  // The index 0 is right only while this is the first descriptor added to the message. If the open
  // or the placement fails, the descriptor is not attached and the call is answered with the cause
  // in `state`.
  if (file.get() >= 0 && placeInt64__value(call->dict, "nHandle", 0, &state) != nullptr) {
    call->fdsToSend.push_back(std::move(file));
    reply__requests(connection, std::move(call), true, nullptr);
    return true;
  }
  reply__requests(connection, std::move(call), false, &state);
  return true;
}

using Function = bool (*)(const RequestContext&, Call&, MpsConnection&, ErrorState*);

struct Route {
  std::string_view name;
  Function function;
};

// A new function needs a row here or in the table below, and must keep the shared rule: return
// false only while the call is still in place.
constexpr Route kConfRoutes[] = {{"placeVaultConf", PlaceVaultConf},
                                 {"retrieveVaultConf", RetrieveVaultConf},
                                 {"placeGlobalConf", PlaceGlobalConf},
                                 {"retrieveGlobalConf", RetrieveGlobalConf}};
constexpr Route kVaultRoutes[] = {{"enumRecords", EnumRecords},
                                  {"retrieveInfo", RetrieveInfo},
                                  {"eraseOutdated", EraseOutdated},
                                  {"removeVault", RemoveVault}};

}  // namespace

void reply__requests(MpsConnection& connection, std::unique_ptr<MpsMessage> call, bool ok,
                     ErrorState* state) {
  if (ok) {
    ErrorState failed;
    // Preparing the answer can itself fail; the success then becomes a failure answer with that
    // step's cause.
    if (!prepareAnswer__mps(call.get(), &failed)) {
      connection.reply(std::move(call), false, &failed);
      return;
    }
    connection.reply(std::move(call), true, nullptr);
    return;
  }
  ErrorState unspecified;
  // A failure without a recorded cause still gets one. The substitute is a local, so it has to
  // outlive the reply call below.
  if (state == nullptr || !state->failed()) {
    setCode__cause(&unspecified, kErrorUnspecified);
    state = &unspecified;
  }
  connection.reply(std::move(call), false, state);
}

bool dispatchCall__requests(const RequestContext& context, std::unique_ptr<MpsMessage>& call,
                            MpsConnection& connection, ErrorState* failure) {
  // Has to come first: the lookups below read the dictionary that this step makes available.
  if (!parseBody__mps(call.get(), failure)) return false;
  std::string_view path;
  if (!retrieveString__value(call->dict, CallEnvelope::kPathKey, &path))
    return Fail(failure, kErrorUnspecified, "sPath slot is absent.");
  // Routed before the function name is read, so a call to this path works without one.
  if (path == kNsHandle) return OpenFile(context, call, connection, failure);
  const bool conf = path == kNsConf;
  if (!conf && path != kNsVault) {
    setFormatted__cause(failure, kErrorUnspecified, "Unknown ns path '%.*s'.", static_cast<int>(path.size()),
                        path.data());
    return false;
  }
  std::string_view function;
  if (!retrieveString__value(call->dict, CallEnvelope::kFunctionKey, &function))
    return Fail(failure, kErrorUnspecified, "sFunc slot is absent.");
  // A span carries its table's length, so one loop serves both tables even if their row counts
  // come to differ.
  for (const Route& route : conf ? std::span<const Route>(kConfRoutes) : std::span<const Route>(kVaultRoutes))
    if (route.name == function) return route.function(context, call, connection, failure);
  // The name is a string_view and need not end in a zero byte, hence the explicit length in the
  // format.
  setFormatted__cause(failure, kErrorUnspecified,
                      conf ? "Unknown conf function '%.*s'." : "Unknown vault function '%.*s'.",
                      static_cast<int>(function.size()), function.data());
  return false;
}

}  // namespace qx::service
