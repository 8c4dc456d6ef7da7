/*
 * Switches the context's log sink, releasing the old one if owned; null selects the console sink,
 * which is then not owned.
 */
#include "service/program/service_context.h"

namespace qx::service {

void ServiceContext::BindLog(LogSink* sink, bool owns) {
  if (log == sink) return;
  if (ownsLog && log) log->release();
  log = sink ? sink : consoleSink__log();
  ownsLog = sink && owns;
}

}  // namespace qx::service
