// What the disk list asks of the protection service's client: opening a
// device or file through the service (which may hold rights this process
// lacks), whether the service is reachable, a volume's protection settings
// and its record counts.
//
// The interface lives here, below the client, so that storage does not
// depend on the protection folder; the client there implements it.
// NoServiceClient is the behaviour of a program without a service client:
// every open is left to the caller, nothing is protected.
//
// All calls are synchronous for their caller and may be made from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/model/abstract_file.h"

namespace qx {

// What a partition keeps of its volume's configuration: the truth value
// "isActive" of the configuration's "mdata" dictionary.
struct VolumeProtectionConf {
  bool hasMdata = false;
  bool isActive = false;
};

// The counts the service keeps for a volume, and the bytes its tracking
// files take.
struct VaultInfo {
  uint32_t liveFiles = 0;
  uint32_t liveFolders = 0;
  uint32_t deletedFiles = 0;
  uint64_t trackingBytes = 0;
  // The service's record store of the volume does not take writes: the
  // deletions since `failingSince` (Unix seconds) are not recorded yet.
  bool recordingFails = false;
  std::string recordingFailure;  // what failed first, and why
  int64_t failingSince = 0;
  uint32_t failedWrites = 0;
};

// The records of deleted files a volume's enumeration gave, and whether that
// is all of them: a list cut short (the service fell silent, answered with a
// failure, or the connection broke) must never be shown as the whole list.
struct VaultRecordList {
  enum class Outcome {
    kComplete,  // the service answered that every record was sent
    kPartial,   // records came, then the enumeration failed or timed out
    kFailed,    // no record came and the enumeration failed or could not start
  };
  Outcome outcome = Outcome::kFailed;
  std::vector<std::unique_ptr<CAbstractFile>> files;
  std::string cause;  // why it is not complete; empty when complete

  bool Complete() const { return outcome == Outcome::kComplete; }
  static VaultRecordList Failed(std::string why) {
    VaultRecordList list;
    list.cause = std::move(why);
    return list;
  }
};

class ServiceClient {
 public:
  virtual ~ServiceClient() = default;

  // A read-only descriptor of `path` opened by the service, owned by the
  // caller, or -1 when the service gives none.
  virtual int openHandleViaService(const std::string& path) = 0;

  virtual bool isConnected() = 0;

  // The volume's configuration, or none.
  virtual std::optional<VolumeProtectionConf> getConfForVolume(const std::string& volumePath) = 0;

  // All counts 0 when the service does not answer.
  virtual VaultInfo retrieveVaultInfo(const std::string& volumePath, const std::string& mountPath) = 0;

  // The files the service recorded as deleted on the volume, as found files
  // (group 3, deleted, extents in file-system blocks), owned by the caller,
  // and whether the list is complete; failed when the service gives no
  // answer or another enumeration is running.
  virtual VaultRecordList enumVaultRecords(const std::string& volumePath) = 0;
  // The same, given up soon after `*stop` becomes non-zero (a scan worker
  // passes its stop request, so that ending its session never waits for a
  // slow or silent service); the list is then partial or failed. A client
  // that cannot give up waits as enumVaultRecords does.
  virtual VaultRecordList enumVaultRecordsUntil(const std::string& volumePath, const std::atomic<uint8_t>& stop) {
    (void)stop;
    return enumVaultRecords(volumePath);
  }

  // Makes the requests other threads are waiting on fail now, so that the
  // threads can be joined without waiting for a service that does not
  // answer; the program is about to end its use of the client. A client
  // that cannot give up does nothing.
  virtual void AbandonRequests() {}
};

class NoServiceClient final : public ServiceClient {
 public:
  // Logs "Not connected to daemon" and answers -1.
  int openHandleViaService(const std::string& path) override;
  bool isConnected() override { return false; }
  std::optional<VolumeProtectionConf> getConfForVolume(const std::string&) override { return std::nullopt; }
  VaultInfo retrieveVaultInfo(const std::string&, const std::string&) override { return {}; }
  VaultRecordList enumVaultRecords(const std::string&) override {
    return VaultRecordList::Failed("the protection service is not connected");
  }
};

// The one no-service client; it keeps no state.
ServiceClient& NoService();

}  // namespace qx
