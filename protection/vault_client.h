// VaultClient: QX's end of the protection service's socket, one per process
// (CService owns it). One connection through MpsClient on a dispatcher of its
// own (worker pool and timer thread); generic calls whose answers are merged
// into the call's dictionary; synchronous requests that wait for their answer;
// and the "enumRecords" request, whose records arrive as notifications
// addressed to a slot of a 32-entry callback table ("mps/cb/func%08x").
//
// The protocol the service speaks is documented at the head of
// service/pipe/requests.h.
//
// Waits are bounded: a synchronous request fails with a time-out cause when no
// answer came within the request time-out (a hung service must not freeze the
// user-interface thread). A callback slot is freed by the enumeration's
// answer, by closing the client, or by a caller that gives up waiting
// (abandonEnumRecords__vault_api): records that arrive after that are refused.
// Slots are handed out in turn and every enumeration holds a ticket, so a late
// answer frees only its own slot, and a late record meets a slot given to
// another enumeration only after every other slot was given out since.
//
// Thread-safety: every member may be called from any thread but a completion
// or record procedure of this client (they run on its pool and must not wait
// for another request). The callback table is changed under a lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/agency/agency.h"
#include "common/error/error_state.h"
#include "common/mps/mps_client.h"
#include "common/mps/mps_message.h"
#include "common/mps/unique_fd.h"
#include "common/value/value.h"
#include "protection/vault_record_fields.h"

namespace qx {

inline constexpr uint32_t kCallbackSlots = 32;
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{30000};

// A dictionary with the document that owns it.
struct DocumentReleaser {
  void operator()(ValueDocument* document) const {
    if (document) releaseDocument__value(document);
  }
};
using DocumentPtr = std::unique_ptr<ValueDocument, DocumentReleaser>;
struct OwnedDict {
  DocumentPtr document;
  Value* dict = nullptr;
  explicit operator bool() const { return dict != nullptr; }
};

// The index of a callback path: "sNsPath" of `dict` must be "mps/cb/func"
// followed by one to eight hexadecimal digits (either case) whose value is
// below 32; "mps/cb/func" alone gives 0. Otherwise false with "sPath slot is
// absent." or "Unknown ns path '%.*s'.".
bool parseCallbackPath__api(const Value* dict, uint32_t* index, ErrorState* state);
// The same for a path read without a document (none: no "sNsPath").
bool parseCallbackPath__api(std::optional<std::string_view> path, uint32_t* index, ErrorState* state);
// "mps/cb/func%08x" of `index`.
std::string callbackPath__api(uint32_t index);

// A new document whose root holds the default volume configuration "mdata";
// null (with the state) when memory runs out.
OwnedDict defaultVaultConf(ErrorState* state);

class VaultClient {
 public:
  struct Options {
    std::string socketPath;  // empty: vaultdSocketPath()
    std::chrono::milliseconds requestTimeout = kDefaultRequestTimeout;
    std::FILE* log = stderr;  // refused notifications and connection failures
  };
  // (ok, the call's dictionary with the answer merged on success, the
  // failure). The call message is the procedure's to keep or drop.
  using AnswerProc = std::function<void(bool ok, std::unique_ptr<MpsMessage> call, ErrorState* state)>;
  // One record notification's keys (valid during the call).
  using RecordProc = std::function<void(const VaultRecordFields& record)>;
  using EndProc = std::function<void(bool ok, ErrorState* state)>;

  // Creates the dispatcher, starts its pool and timer thread, and makes the
  // connection (opened with the first call). Null, with the state, when the
  // dispatcher cannot be started.
  static std::unique_ptr<VaultClient> create(const Options& options, ErrorState* state);
  ~VaultClient();  // closeClient__vault_api
  VaultClient(const VaultClient&) = delete;
  VaultClient& operator=(const VaultClient&) = delete;

  // Queues `call` (made with createCall__mps) on namespace `ns`: "sNsPath"
  // is set; `answer` runs once on the pool with completeCall__api's verdict.
  bool sendCall(std::string_view ns, std::unique_ptr<MpsMessage> call, AnswerProc answer, ErrorState* state);

  // Synchronous requests. The dictionary results are the call's dictionary
  // with the answer merged in.
  bool placeVaultW__conf_api(const std::string& devicePath, const Value* confRoot, ErrorState* state);
  bool retrieveVaultW__conf_api(const std::string& devicePath, OwnedDict* answer, ErrorState* state);
  bool placeGlobal__conf_api(const Value* dict, ErrorState* state);
  bool retrieveGlobal__conf_api(OwnedDict* answer, ErrorState* state);
  bool retrieveInfoW__vault_api(const std::string& devicePath, OwnedDict* answer, ErrorState* state);
  // The descriptor the service opened, received with the answer; an answer
  // without one fails.
  UniqueFd openFileThroughService(const std::string& path, ErrorState* state);

  // Starts "enumRecords" on the volume: `record` runs for every record (on
  // the pool, one at a time, in order), then `end` once. False when the
  // call could not be sent (the table is full, the client is closed); then
  // neither runs.
  // `ticket` (optional) receives what abandonEnumRecords__vault_api takes.
  bool beginEnumRecordsW__vault_api(const std::string& devicePath, RecordProc record, EndProc end,
                                    ErrorState* state, uint64_t* ticket = nullptr);
  // Gives up an enumeration the caller no longer waits for: its slot is freed
  // at once and its late records are refused. Its `end` still runs when the
  // answer comes (or the client closes). Nothing happens when the ticket's
  // slot was freed already.
  void abandonEnumRecords__vault_api(uint64_t ticket);

  // The incoming-message handler: routes a notification by its callback
  // path. True when a registered slot took it. A body not yet parsed is read
  // without a document (VaultRecordFields).
  bool dispatchCallback(std::unique_ptr<MpsMessage>& message, ErrorState* state);
  // Frees the slot named by a "fnVisit" dictionary.
  void freeCallback__api(const Value* fnVisit);
  // Closes the connection (pending calls fail, every slot is freed) and
  // stops the dispatcher. Idempotent.
  void closeClient__vault_api();

  std::chrono::milliseconds requestTimeout() const { return options_.requestTimeout; }
  const std::string& socketPath() const { return options_.socketPath; }
  unsigned callbacksInUse();

 private:
  struct Slot {
    // Shared, so that a notification takes it without copying the
    // record procedure it holds.
    std::shared_ptr<const RecordProc> procedure;
    uint64_t ticket = 0;  // of the enumeration holding it; 0 when free
  };
  explicit VaultClient(const Options& options);

  // Sends a call and waits for its answer (bounded); with `keep` the
  // answered call is handed out.
  bool request(std::string_view ns, std::unique_ptr<MpsMessage> call, std::unique_ptr<MpsMessage>* keep,
               ErrorState* state);
  int takeSlot(Slot slot);
  // Frees slot `index` when it still belongs to `ticket`.
  void freeSlot(uint32_t index, uint64_t ticket);

  Options options_;
  std::unique_ptr<Agency> agency_;
  std::unique_ptr<MpsClient> client_;
  std::mutex slotsMutex_;
  std::array<Slot, kCallbackSlots> slots_;
  uint64_t lastTicket_ = 0;
  uint32_t nextSlot_ = 0;  // where the search for a free slot starts
  std::mutex closeMutex_;
  bool closed_ = false;
};

// completeCall__api: the verdict on an answered (or failed) call. With an
// answer whose "fStatus" is true every answer key is merged into the call's
// dictionary; else the answer's "sCause" (code 25), else code 25 alone; a
// body that cannot be parsed is code 25. Without an answer, `failure` (the
// connection's cause).
bool completeCall__api(bool delivered, MpsMessage* call, ErrorState* failure, ErrorState* state);

}  // namespace qx
