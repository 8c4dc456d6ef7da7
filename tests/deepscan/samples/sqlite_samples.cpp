// SQLite samples: databases by the sqlite3 tool and python3 with 1024-, 4096-
// and 65536-byte pages, one per schema mark, and stale-header copies that the
// carver walks page by page. A walk ends at a byte that is no page type, so
// a zero byte follows each stale one on the disk.
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/samples/tool_samples.h"

namespace qx::test {

std::vector<CarverSample> SqliteSamples(uint64_t) {
  std::vector<CarverSample> samples = ToolSamples("sqlite-samples", "make_sqlite_samples.py");
  for (CarverSample& sample : samples) {
    if (sample.label.rfind("stale", 0) == 0) sample.trailer = {0};
  }
  return samples;
}

}  // namespace qx::test
