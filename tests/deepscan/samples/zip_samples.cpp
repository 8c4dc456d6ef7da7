// ZIP-family samples: archives by python3 zipfile and the zip tool (stored,
// deflated, streamed with data descriptors, zip64, a member from standard
// input, end-record comments) and office, ODF and EPUB documents.
#include "tests/deepscan/carver_samples.h"
#include "tests/deepscan/samples/tool_samples.h"

namespace qx::test {

std::vector<CarverSample> ZipSamples(uint64_t) { return ToolSamples("zip-samples", "make_zip_samples.py"); }

}  // namespace qx::test
