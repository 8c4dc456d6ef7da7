// vaultd's inputs that do not come from its own files: the command line
// (arguments split at NUL bytes) and the mount table text, read into volumes
// and compared with the previous reading. Nothing may crash, loop or read
// out of bounds, and every volume must carry what the diff relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "service/devices/mount_table_source.h"
#include "service/program/command_line.h"

namespace {

class AnyBlockDevice final : public qx::service::VolumeIdentityResolver {
 public:
  std::optional<qx::service::BlockVolumeIdentity> Resolve(uint32_t major, uint32_t minor) const override {
    if (major == 0) return std::nullopt;
    return qx::service::BlockVolumeIdentity{"/dev/b" + std::to_string(major) + "_" + std::to_string(minor),
                                            "/dev/b" + std::to_string(major)};
  }
};

void ParseCommandLine(std::string_view bytes) {
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start <= bytes.size() && arguments.size() < 8) {
    const size_t end = std::min(bytes.find('\0', start), bytes.size());
    arguments.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  qx::ErrorState state;
  qx::service::SelectServiceAction(static_cast<int>(arguments.size()), pointers.data(), &state);

  // Every result a parser with values can give, until the arguments end.
  const qx::service::OptionRow rows[] = {
      {'o', true, "output", 1}, {'q', false, "quiet", 2}, {'Q', false, "quick", 3}};
  for (uint32_t flags : {0u, 0x6u, 0xFu}) {
    qx::service::CommandLineParser parser;
    qx::service::initParser__cmdline(&parser, rows, 3, static_cast<int>(arguments.size()), pointers.data());
    parser.flags = flags;
    // Each result consumes an argument or a letter of a short block.
    const size_t maxSteps = bytes.size() + arguments.size() + 2;
    for (size_t step = 0; step <= maxSteps; ++step) {
      const qx::service::ParserResult result = qx::service::nextOption__cmdline(&parser);
      char buffer[64];
      qx::service::describeError__cmdline(buffer, sizeof buffer, result, &parser);
      if (result.status == qx::service::kNoArgumentsLeft ||
          result.status == qx::service::kParserInternalError)
        break;
      if (step == maxSteps) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ParseCommandLine(bytes.substr(0, 256));

  AnyBlockDevice resolver;
  const size_t half = bytes.size() / 2;
  const qx::service::VolumeMap before = qx::service::VolumesOfMountTable(bytes.substr(0, half), resolver);
  const qx::service::VolumeMap after = qx::service::VolumesOfMountTable(bytes.substr(half), resolver);
  for (const auto& [key, volume] : after)
    if (volume.id.empty() || key != ((static_cast<uint64_t>(volume.major) << 32) | volume.minor))
      std::abort();
  const auto changes = qx::service::DiffVolumes(before, after);
  if (changes.size() > before.size() + after.size()) std::abort();
  return 0;
}
