#include "protection/service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <ctime>

#include "common/error/log_sink.h"
#include "protection/vault_record.h"
#include "protection/vault_service_control.h"

namespace qx {
namespace {

// What one enumeration shares with the record and end procedures, which may
// still run after the caller gave up waiting. The record procedure (on the
// client's pool) only copies the records into `arrived`; the caller turns
// them into found files meanwhile, so that reading the notifications and
// building the files (mostly fresh memory) run side by side. A wake-up per
// record would cost more than the record itself, so the caller is woken
// once a batch's worth has arrived, when the enumeration ends, or when its
// deadline passes (then it takes what arrived and looks whether the records
// still come).
// How often an enumeration that may be stopped looks at its stop request.
constexpr std::chrono::milliseconds kStopLook{50};

struct EnumWait {
  // Records a waiting caller lets gather before it is woken.
  static constexpr size_t kWakeBatch = 256;

  std::mutex mutex;
  std::condition_variable answered;
  VaultRecordBatch arrived;
  std::chrono::steady_clock::time_point lastArrival = std::chrono::steady_clock::now();
  bool callerWaiting = false;
  bool ended = false;
  bool ok = false;
  bool abandoned = false;
  ErrorState failure;
};

uint32_t ReadCount(const Value* dict, const char* key) {
  uint32_t count = 0;
  if (const Value* value = retrieveChild__value(dict, key, std::char_traits<char>::length(key)))
    readInt__value(value, &count, 4);
  return count;
}

}  // namespace

CService::CService(CServiceOptions options) : options_(std::move(options)) { connectService(); }

CService::~CService() { dropClient(); }

void CService::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeProgramRecordV__log(options_.log, format, args);
  va_end(args);
}

void CService::logServiceError(ErrorState* state) {
  const std::string cause = state ? state->text() : std::string("Unspecified error.");
  log("%.255s", cause.c_str());
  if (state) state->clear();
}

std::unique_ptr<platform::ServiceControl> CService::makeControl() {
  return options_.makeControl ? options_.makeControl() : MakeVaultServiceControl();
}

std::shared_ptr<VaultClient> CService::Client() {
  std::lock_guard lock(clientMutex_);
  return client_;
}

void CService::dropClient() {
  std::shared_ptr<VaultClient> client;
  {
    std::lock_guard lock(clientMutex_);
    client.swap(client_);
  }
  // Requests other threads are making on it fail now.
  if (client) client->closeClient__vault_api();
}

void CService::AbandonRequests() {
  abandoned_ = true;
  dropClient();
}

std::shared_ptr<VaultClient> CService::ClientForQuestion() {
  // After the service was stopped here, it may have been started again by
  // someone else: whether it runs is asked anew. Not once the requests were
  // abandoned (the program is closing).
  if (!abandoned_ && !stopFailed_ && !Client()) connectService();
  return Client();
}

bool CService::connectService() {
  std::lock_guard lock(clientMutex_);
  if (client_) return true;
  VaultClient::Options clientOptions;
  clientOptions.socketPath = options_.socketPath;
  clientOptions.requestTimeout = options_.requestTimeout;
  clientOptions.log = options_.log;
  ErrorState state;
  std::unique_ptr<VaultClient> client = VaultClient::create(clientOptions, &state);
  if (!client) {
    logServiceError(&state);
    return false;
  }
  client_ = std::move(client);
  return true;
}

bool CService::isConnected() {
  std::shared_ptr<VaultClient> client = ClientForQuestion();
  if (!client) return false;
  ErrorState state;
  OwnedDict global;
  if (!client->retrieveGlobal__conf_api(&global, &state)) {
    // A refused user must not read "not running": say what is wrong and
    // what to do.
    const ServiceReach reach = ClassifyServiceFailure(client->socketPath(), state);
    logServiceError(&state);
    if (reach == ServiceReach::kNotPermitted) log("%s", ServiceReachText(reach, client->socketPath()).c_str());
    return false;
  }
  bool active = false;
  if (!retrieveBool__value(global.dict, "isActive", &active) || !active) {
    // The program found the service running: protection is wanted.
    if (!placeBool__value(global.dict, "isActive", true, &state) ||
        !client->placeGlobal__conf_api(global.dict, &state)) {
      logServiceError(&state);
      log("isConnected: failed placeGlobal__conf_api");
      return false;
    }
  }
  return true;
}

ServiceReach CService::Reach() {
  std::shared_ptr<VaultClient> client = ClientForQuestion();
  if (!client) return ServiceReach::kNotRunning;
  ErrorState state;
  OwnedDict global;
  if (client->retrieveGlobal__conf_api(&global, &state)) return ServiceReach::kAnswers;
  return ClassifyServiceFailure(client->socketPath(), state);
}

bool CService::activateService() {
  const auto failed = [this](std::string why) {
    std::lock_guard lock(failureMutex_);
    activationFailure_ = std::move(why);
    return false;
  };
  abandoned_ = false;
  stopFailed_ = false;
  if (isConnected()) return !failed({});
  dropClient();
  ErrorState state;
  std::unique_ptr<platform::ServiceControl> control = makeControl();
  if (!startVaultService(*control, &state)) {
    const std::string cause = state.text();
    log("failed activate background service");
    logServiceError(&state);
    return failed(ServiceStartFailureText(cause));
  }
  connectService();
  if (isConnected()) return !failed({});
  // Started, yet it does not serve this program: why, as the socket tells.
  const std::shared_ptr<VaultClient> client = Client();
  const std::string socket = client ? client->socketPath() : options_.socketPath;
  return failed(ServiceReachText(Reach(), socket) + ".");
}

std::string CService::ActivationFailure() {
  std::lock_guard lock(failureMutex_);
  return activationFailure_;
}

bool CService::deactivateService() {
  dropClient();
  ErrorState state;
  std::unique_ptr<platform::ServiceControl> control = makeControl();
  bool ok = true;
  // ENOTSUP: no service manager, so nothing starts vaultd at boot; it is
  // still stopped.
  if (platform::IoStatus disabled = control->Disable(kVaultdUnitName); !disabled.ok() && disabled.error() != ENOTSUP) {
    setText__cause(&state, kErrorUnspecified, disabled.message());
    ok = false;
  }
  if (ok) ok = stopVaultService(*control, &state);
  if (!ok) {
    log("failed deactivate background service");
    logServiceError(&state);
  }
  // A service that would not stop is not asked again whether it runs: the
  // question turns its global switch on, against the user's choice.
  stopFailed_ = !ok;
  return true;
}

OwnedDict CService::getConfForVolume(const std::string& volumePath, ConfSource* source, bool* answered) {
  if (source) *source = ConfSource::kNone;
  if (answered) *answered = false;
  std::shared_ptr<VaultClient> client = Client();
  if (!client) return {};
  ErrorState state;
  OwnedDict answer;
  if (client->retrieveVaultW__conf_api(volumePath, &answer, &state)) {
    if (answered) *answered = true;
    Value* mdata = nullptr;
    if (retrieveDict__value(answer.dict, "mdata", &mdata)) {
      if (source) *source = ConfSource::kService;
      return answer;
    }
  } else {
    logServiceError(&state);
    log("getConfForVolume for %s, failed.", volumePath.c_str());
  }
  OwnedDict conf = defaultVaultConf(&state);
  if (!conf) {
    logServiceError(&state);
    return {};
  }
  if (source) *source = ConfSource::kDefault;
  return conf;
}

std::optional<VolumeProtectionConf> CService::getConfForVolume(const std::string& volumePath) {
  std::shared_ptr<VaultClient> client = Client();
  if (!client) return std::nullopt;
  ErrorState state;
  OwnedDict answer;
  if (!client->retrieveVaultW__conf_api(volumePath, &answer, &state)) {
    logServiceError(&state);
    log("getConfForVolume for %s, failed.", volumePath.c_str());
    return std::nullopt;
  }
  VolumeProtectionConf conf;
  conf.hasMdata = true;  // a volume without one has the default: not active
  Value* mdata = nullptr;
  if (retrieveDict__value(answer.dict, "mdata", &mdata)) {
    bool active = false;
    if (Value* value = retrieveChild__value(mdata, "isActive", 8); value && readBool__value(value, &active))
      conf.isActive = active;
  }
  return conf;
}

bool CService::setConfForVolume(const std::string& volumePath, const Value* root) {
  std::shared_ptr<VaultClient> client = Client();
  ErrorState state;
  if (!client) setText__cause(&state, kErrorUnspecified, "Not connected to daemon");
  if (!client || !client->placeVaultW__conf_api(volumePath, root, &state)) {
    logServiceError(&state);
    log("setConfForVolume for %s, failed.", volumePath.c_str());
    return false;
  }
  return true;
}

VaultInfo CService::retrieveVaultInfo(const std::string& volumePath, const std::string& mountPath) {
  VaultInfo info;
  std::shared_ptr<VaultClient> client = Client();
  if (!client) return info;
  ErrorState state;
  OwnedDict answer;
  if (!client->retrieveInfoW__vault_api(volumePath, &answer, &state)) {
    logServiceError(&state);
    log("retrieveInfoW__vault_api for %s, failed.", volumePath.c_str());
    return info;
  }
  Value* mdata = nullptr;
  if (retrieveDict__value(answer.dict, "oMdata", &mdata)) {
    info.liveFiles = ReadCount(mdata, "nLiveFilesCount");
    info.liveFolders = ReadCount(mdata, "nLiveFolderCount");
    info.deletedFiles = ReadCount(mdata, "nDeadFilesCount");
    ReadStoreFailure(mdata, &info);
  }
  for (const char* name : {"dead.db", "dead.db.jrn", "live.db", "live.db.jrn"}) {
    struct stat status {};
    const std::string path = mountPath + "/.zentavo/" + name;
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
      info.trackingBytes += static_cast<uint64_t>(status.st_size);
  }
  return info;
}

int CService::openHandleViaService(const std::string& path) {
  std::shared_ptr<VaultClient> client = Client();
  if (!client) {
    log("Not connected to daemon");
    return -1;
  }
  ErrorState state;
  UniqueFd fd = client->openFileThroughService(path, &state);
  if (!fd) {
    log("Can't open %s, error:", path.c_str());
    logServiceError(&state);
    return -1;
  }
  return fd.release();
}

void CService::eraseOutdated(const std::string& volumePath) {
  std::shared_ptr<VaultClient> client = Client();
  ErrorState state;
  std::unique_ptr<MpsMessage> call = createCall__mps("vault/control", "eraseOutdated", &state);
  Value* mdata = call ? placeDict__value(call->dict, "oMdata", &state) : nullptr;
  const bool built = mdata && placeString__value(call->dict, "sDevicePath", volumePath, &state) &&
                     placeInt64__value(mdata, "dtSentinel", static_cast<int64_t>(std::time(nullptr)), &state);
  if (!client) setText__cause(&state, kErrorUnspecified, "Not connected to daemon");
  if (!client || !built ||
      !client->sendCall(
          "vault/control", std::move(call),
          [this](bool ok, std::unique_ptr<MpsMessage>, ErrorState* failure) {
            if (!ok) logServiceError(failure);
            // Whatever shows the records reads them again.
            std::function<void()> notice;
            {
              std::lock_guard lock(noticeMutex_);
              notice = recordsErased_;
            }
            if (notice) notice();
          },
          &state))
    logServiceError(&state);
}

void CService::SetRecordsErasedNotice(std::function<void()> notice) {
  std::lock_guard lock(noticeMutex_);
  recordsErased_ = std::move(notice);
}

VaultRecordList CService::enumVaultRecords(const std::string& volumePath) { return enumerate(volumePath, nullptr); }

VaultRecordList CService::enumVaultRecordsUntil(const std::string& volumePath, const std::atomic<uint8_t>& stop) {
  return enumerate(volumePath, &stop);
}

VaultRecordList CService::enumerate(const std::string& volumePath, const std::atomic<uint8_t>* stop) {
  {
    std::lock_guard lock(enumMutex_);
    if (enumerating_) {
      log("Already waiting for Pellisk result");
      return VaultRecordList::Failed("another list of protected files is being read");
    }
    enumerating_ = true;
  }
  struct Done {
    CService* self;
    ~Done() {
      std::lock_guard lock(self->enumMutex_);
      self->enumerating_ = false;
    }
  } done{this};

  std::shared_ptr<VaultClient> client = Client();
  if (!client) return VaultRecordList::Failed("the protection service is not connected");
  auto wait = std::make_shared<EnumWait>();
  ErrorState state;
  uint64_t ticket = 0;
  const bool sent = client->beginEnumRecordsW__vault_api(
      volumePath,
      [wait](const VaultRecordFields& record) {
        std::lock_guard lock(wait->mutex);
        if (wait->abandoned) return;
        wait->lastArrival = std::chrono::steady_clock::now();
        if (wait->arrived.add(record) && wait->callerWaiting &&
            wait->arrived.size() >= EnumWait::kWakeBatch) {
          wait->callerWaiting = false;
          wait->answered.notify_all();
        }
      },
      [wait](bool ok, ErrorState* failure) {
        std::lock_guard lock(wait->mutex);
        wait->ended = true;
        wait->ok = ok;
        if (!ok) moveState__cause(&wait->failure, failure);
        wait->answered.notify_all();
      },
      &state, &ticket);
  if (!sent) {
    logServiceError(&state);
    log("beginEnumRecordsW__vault_api failed.");
    std::string cause = state.text();
    return VaultRecordList::Failed(cause.empty() ? "the request could not be sent" : cause);
  }
  VaultRecordList list;
  VaultRecordBatch taken;  // swapped with the arrived records, so both keep their room
  std::unique_lock lock(wait->mutex);
  bool timedOut = false;
  bool stopped = false;
  while (true) {
    if (!wait->arrived.empty()) {
      std::swap(taken, wait->arrived);
      lock.unlock();
      taken.moveFilesTo(list.files);
      lock.lock();
      continue;
    }
    // Every record comes before the answer, so none is left behind here.
    if (wait->ended) break;
    if (stop && stop->load()) {
      // Nobody wants the rest: given up as on a time-out.
      setText__cause(&wait->failure, kErrorUnspecified, "The list of protected files was stopped.");
      timedOut = true;
      stopped = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = wait->lastArrival + options_.enumerationTimeout;
    if (now >= deadline) {
      setFormatted__cause(&wait->failure, kErrorUnspecified,
                          "The protection service sent nothing for %lld ms.",
                          static_cast<long long>(options_.enumerationTimeout.count()));
      timedOut = true;
      break;
    }
    // The stop request is looked at between the service's records.
    const auto wake = stop ? std::min(deadline, now + kStopLook) : deadline;
    wait->callerWaiting = true;
    wait->answered.wait_until(lock, wake, [&] { return wait->ended || !wait->callerWaiting; });
    wait->callerWaiting = false;
  }
  wait->abandoned = true;
  const bool complete = wait->ended && wait->ok;
  if (!complete) {
    list.cause = wait->failure.text();
    if (list.cause.empty()) list.cause = "the protection service did not finish the list";
  }
  lock.unlock();
  // Nobody waits for the rest: the slot is freed now and what still comes
  // for it is refused rather than taken for another enumeration's records.
  if (timedOut) client->abandonEnumRecords__vault_api(ticket);
  if (complete) {
    list.outcome = VaultRecordList::Outcome::kComplete;
    return list;
  }
  list.outcome = list.files.empty() ? VaultRecordList::Outcome::kFailed : VaultRecordList::Outcome::kPartial;
  {
    std::lock_guard again(wait->mutex);
    logServiceError(&wait->failure);
  }
  if (!stopped) log("beginEnumRecordsW__vault_api failed.");
  return list;
}

}  // namespace qx
