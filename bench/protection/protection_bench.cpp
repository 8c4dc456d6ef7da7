// The protection client against a running vaultd, measured by
// bench/protection/protection_run.sh:
//
//   protection_bench calls SOCKET VOLUME_ID MOUNT_PATH N
//       p50/p99 of isConnected and retrieveVaultInfo through CService
//   protection_bench enum SOCKET VOLUME_ID
//       enumVaultRecords through CService: records, seconds, records/s
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "protection/service.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

void Percentiles(const char* what, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  std::printf("%-20s calls=%zu p50_us=%.1f p99_us=%.1f\n", what, micros.size(), micros[micros.size() / 2],
              micros[micros.size() * 99 / 100]);
}

qx::CServiceOptions Options(const std::string& socket) {
  qx::CServiceOptions options;
  options.socketPath = socket;
  options.requestTimeout = std::chrono::minutes(5);
  options.enumerationTimeout = std::chrono::minutes(5);
  return options;
}

int Calls(const std::string& socket, const std::string& volume, const std::string& mount, int count) {
  qx::CService service(Options(socket));
  if (!service.isConnected()) {
    std::fprintf(stderr, "the service does not answer at %s\n", socket.c_str());
    return 1;
  }
  std::vector<double> connected, info;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    service.isConnected();
    connected.push_back(Micros(Clock::now() - start));
    start = Clock::now();
    service.retrieveVaultInfo(volume, mount);
    info.push_back(Micros(Clock::now() - start));
  }
  Percentiles("isConnected", connected);
  Percentiles("retrieveVaultInfo", info);
  return 0;
}

int Enumerate(const std::string& socket, const std::string& volume) {
  qx::CService service(Options(socket));
  const auto start = Clock::now();
  auto files = service.enumVaultRecords(volume);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!files) return 1;
  std::printf("client enumVaultRecords records=%zu seconds=%.3f records_per_s=%.0f\n", files->size(), seconds,
              files->size() / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "calls" && argc == 6) return Calls(argv[2], argv[3], argv[4], std::stoi(argv[5]));
  if (mode == "enum" && argc == 4) return Enumerate(argv[2], argv[3]);
  std::fprintf(stderr, "usage: see the head of bench/protection/protection_bench.cpp\n");
  return 2;
}
