// The protected-data worker: the files the protection service recorded as
// deleted on a partition's volume, as found files of the current result,
// standalone or as a step of the all-methods sequence.
#pragma once

#include "scancontrol/scan/scan_environment.h"
#include "storage/disks/service_client.h"

namespace qx {

class CPart;

// Loads the protected files of `partition` (null: the selected one) into
// the current result, making one of kind 2 when there is none. Inside the
// all-methods sequence (kind 16) their extents become device sectors. Runs
// on the calling thread, blocked for the whole enumeration.
void ProtectedDataThread(ScanEnvironment& env, ServiceClient& service, CPart* partition);

// The sequences' protected-data step over a service client.
class ServiceProtectedData final : public ProtectedDataScan {
 public:
  ServiceProtectedData(ScanEnvironment& env, ServiceClient& service) : env_(env), service_(service) {}
  bool HasProtectedData(CPart& partition) override;
  void ProtectedDataThread(CPart* partition) override;

 private:
  ScanEnvironment& env_;
  ServiceClient& service_;
};

}  // namespace qx
