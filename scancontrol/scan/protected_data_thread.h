// The protected-data worker: the files the protection service recorded as
// deleted on a partition's volume, as found files of the current result,
// standalone or as a step of the all-methods sequence.
#pragma once

#include "scancontrol/scan/scan_environment.h"
#include "scancontrol/scan/scan_session.h"
#include "storage/disks/service_client.h"

namespace qx {

class CPart;

// Loads the protected files of `partition` (null: the job's partition) into
// the job's result (StartProtectedData made it, of kind 2, when there was
// none). Inside the all-methods sequence (kind 16) their extents become
// device sectors. Runs on the calling thread, blocked for the whole
// enumeration.
void ProtectedDataThread(ScanJob& job, ServiceClient& service, CPart* partition);

// The sequences' protected-data step over a service client.
class ServiceProtectedData final : public ProtectedDataScan {
 public:
  explicit ServiceProtectedData(ServiceClient& service) : service_(service) {}
  bool HasProtectedData(CPart& partition) override;
  void ProtectedDataThread(ScanJob& job, CPart* partition) override;

 private:
  ServiceClient& service_;
};

}  // namespace qx
