// Samples made by Debian tools: a maker script writes one file per shape,
// named "<label>.<extension the carver must report>", once per build of the
// test program (CachedFixture); the builders read them back.
#pragma once

#include <string>
#include <vector>

#include "tests/deepscan/carver_samples.h"

namespace qx::test {

// The files the script `scriptName` (in tests/deepscan/samples) wrote, in
// name order. Throws std::runtime_error when the script cannot run, so a
// suite fails with the reason instead of testing nothing.
std::vector<CarverSample> ToolSamples(const std::string& fixtureKey, const std::string& scriptName);

}  // namespace qx::test
