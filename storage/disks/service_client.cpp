/*
 * Answers opens with a log line and -1, and builds one shared client on first use.
 */
#include "storage/disks/service_client.h"

#include <cstdio>

#include "common/error/log_sink.h"

namespace qx {

int NoServiceClient::openHandleViaService(const std::string&) {
  writeProgramRecord__log(stderr, "Not connected to daemon");
  return -1;
}

ServiceClient& NoService() {
  static NoServiceClient client;
  return client;
}

}  // namespace qx
