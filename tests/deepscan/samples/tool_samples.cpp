#include "tests/deepscan/samples/tool_samples.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "tests/support/cached_fixture.h"
#include "tests/support/command.h"
#include "tests/support/samples.h"

namespace qx::test {

std::vector<CarverSample> ToolSamples(const std::string& fixtureKey, const std::string& scriptName) {
  std::string folder;
  const FixtureStatus status = CachedFixture(
      fixtureKey,
      [&](const std::string& out) {
        const CommandResult made =
            RunCommand({"python3", std::string(QX_DEEPSCAN_SAMPLE_SCRIPTS) + "/" + scriptName, out});
        return made.Ok() ? FixtureStatus::Ok() : FixtureStatus::Failed(scriptName + ": " + made.Describe());
      },
      folder);
  if (!status.ok()) throw std::runtime_error("samples could not be made: " + status.message);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<CarverSample> samples;
  for (const auto& path : files) {
    const std::string content = ReadFile(path.string());
    samples.push_back({path.stem().string(),
                       path.extension().string().substr(1),
                       Bytes(content.begin(), content.end()),
                       {}});
  }
  return samples;
}

}  // namespace qx::test
