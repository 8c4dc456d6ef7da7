// CService: what the rest of the program calls to use the protection
// service: connect and disconnect, turn protection on and off (start at
// boot, start and stop of vaultd, the global switch), a volume's
// configuration and statistics, files and devices opened through the
// service, erasing old records, and the records of deleted files as found
// files. It is the disk layer's ServiceClient, so disks and images are
// opened through the service first.
//
// Every failure is written to the program's log (logServiceError and the
// fixed texts); callers get false, none, -1 or the default configuration.
//
// Thread-safety: every member may be called from any thread. Requests block
// their caller until the answer arrives or the request time-out passes; one
// enumeration runs at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_control.h"
#include "protection/vault_client.h"
#include "protection/vault_service_control.h"
#include "storage/disks/service_client.h"

namespace qx {

struct CServiceOptions {
  std::string socketPath;  // empty: vaultdSocketPath()
  std::chrono::milliseconds requestTimeout = kDefaultRequestTimeout;
  // An enumeration fails when nothing (record or answer) arrives this long.
  std::chrono::milliseconds enumerationTimeout = kDefaultRequestTimeout;
  // The init system's control of vaultd; empty: MakeVaultServiceControl.
  std::function<std::unique_ptr<platform::ServiceControl>()> makeControl;
  std::FILE* log = stderr;
};

// What the service answered about a volume's configuration.
enum class ConfSource { kNone, kService, kDefault };

class CService final : public ServiceClient {
 public:
  // Connects the client (connectService).
  explicit CService(CServiceOptions options = {});
  ~CService() override;
  CService(const CService&) = delete;
  CService& operator=(const CService&) = delete;

  // Creates the client once; false only when its dispatcher cannot start.
  // A service that does not run shows up as failing requests.
  bool connectService();
  // Already connected: true. Otherwise the client is dropped, the service
  // enabled and started, the client connected again; answers isConnected.
  bool activateService();
  // Why the last activateService failed and what the user can do, in plain
  // words for a message box; empty after one that succeeded.
  std::string ActivationFailure();
  // Drops the client, stops the service and keeps it from starting at
  // boot. Always true; failures are logged.
  bool deactivateService();

  // ServiceClient.
  int openHandleViaService(const std::string& path) override;
  // Whether the service answers; its global switch "isActive" is turned on
  // when it is off.
  bool isConnected() override;
  // Whether the service runs and answers, and if not, why: nothing listens
  // at its socket (stopped, or not installed), it refuses this user, or it
  // answers with failures. Asks its global settings and changes nothing.
  // Like isConnected it makes the client again when protection was turned
  // off here (the service may have been started since), not after
  // AbandonRequests nor after a stop that failed: then it counts as not
  // running.
  ServiceReach Reach();
  // None without a client or when the service cannot be asked (so a
  // partition asks again later); a volume without a configuration has the
  // default one.
  std::optional<VolumeProtectionConf> getConfForVolume(const std::string& volumePath) override;
  VaultInfo retrieveVaultInfo(const std::string& volumePath, const std::string& mountPath) override;
  // Waits while records keep coming (at most the enumeration time-out
  // between two); on a time-out the enumeration is given up (its callback
  // slot freed, late records refused) and the list is partial.
  VaultRecordList enumVaultRecords(const std::string& volumePath) override;
  // As enumVaultRecords, and given up (as on a time-out) within about
  // 100 ms of `stop` becoming non-zero.
  VaultRecordList enumVaultRecordsUntil(const std::string& volumePath, const std::atomic<uint8_t>& stop) override;
  // Drops the client (its pending calls fail at once) for good: only a
  // later activation connects again.
  void AbandonRequests() override;

  // The configuration root (holding "mdata") of the volume: the service's,
  // else the default one (also when the service cannot be asked). Empty
  // without a client. `source` tells which; `answered` (optional) whether
  // the service answered at all (a default it could not be asked for says
  // nothing of what it holds).
  OwnedDict getConfForVolume(const std::string& volumePath, ConfSource* source, bool* answered = nullptr);
  bool setConfForVolume(const std::string& volumePath, const Value* root);
  // Asks the service to erase the volume's records older than now; returns
  // at once. Its answer is told to the records-erased notice.
  void eraseOutdated(const std::string& volumePath);
  // Told, on the client's own thread, once the service answered an
  // eraseOutdated: whatever shows the volume's records reads them again (the
  // main window connects its protection screen's refresh). Empty: nobody.
  void SetRecordsErasedNotice(std::function<void()> notice);

  // "\r\n%m/%d/%y %H:%M:%S - " and the cause (at most 255 characters) on the
  // log; the state is cleared.
  void logServiceError(ErrorState* state);

  // The client, null when none exists.
  std::shared_ptr<VaultClient> Client();

 private:
  void dropClient();
  // The client, made again when it was dropped by deactivateService.
  std::shared_ptr<VaultClient> ClientForQuestion();
  VaultRecordList enumerate(const std::string& volumePath, const std::atomic<uint8_t>* stop);
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::unique_ptr<platform::ServiceControl> makeControl();

  CServiceOptions options_;
  std::mutex clientMutex_;
  std::shared_ptr<VaultClient> client_;
  std::mutex enumMutex_;
  bool enumerating_ = false;  // the "PelliskEvent" is in use
  std::mutex noticeMutex_;
  std::function<void()> recordsErased_;
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> stopFailed_{false};  // the last deactivateService could not stop it
  std::mutex failureMutex_;
  std::string activationFailure_;
};

}  // namespace qx
