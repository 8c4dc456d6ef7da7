// The protection client against a running vaultd, measured by
// bench/protection/protection_run.sh:
//
//   protection_bench calls SOCKET ECHO_SOCKET VOLUME_ID MOUNT_PATH N
//       p50/p99 of isConnected and retrieveVaultInfo through CService, each
//       call paired with the same request sent raw (MpsClient) to vaultd
//       and to an echo service in another process (socket_bench echo):
//       client / echo is the client's ratio against the raw round trip of
//       the message layer, client / raw vaultd the client's own cost
//   protection_bench enum SOCKET VOLUME_ID
//       enumVaultRecords through CService: records, seconds, records/s
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "common/agency/agency.h"
#include "common/mps/mps_client.h"
#include "protection/service.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

struct Figures {
  std::vector<double> client, raw, echo;
};

double At(std::vector<double>& micros, double quantile) {
  std::sort(micros.begin(), micros.end());
  return micros[static_cast<size_t>(quantile * (micros.size() - 1))];
}

void Print(const char* what, const char* request, Figures& f) {
  const double c50 = At(f.client, 0.5), c99 = At(f.client, 0.99);
  const double r50 = At(f.raw, 0.5), r99 = At(f.raw, 0.99);
  const double e50 = At(f.echo, 0.5), e99 = At(f.echo, 0.99);
  std::printf(
      "%-18s calls=%zu p50_us=%.1f p99_us=%.1f | raw %s p50_us=%.1f p99_us=%.1f | echo p50_us=%.1f "
      "p99_us=%.1f | p99/echo=%.2f p50/echo=%.2f p99/raw=%.2f p50/raw=%.2f\n",
      what, f.client.size(), c50, c99, request, r50, r99, e50, e99, c99 / e99, c50 / e50, c99 / r99,
      c50 / r50);
}

// One request sent raw and waited for: its round-trip time.
double RawRoundTrip(qx::MpsClient& client, const char* ns, const char* function, const std::string& volume) {
  qx::ErrorState state;
  auto call = qx::createCall__mps(ns, function, &state);
  qx::placeString__value(call->dict, "sDevicePath", volume, &state);
  std::promise<void> done;
  call->completion = [&](bool, std::unique_ptr<qx::MpsMessage>, qx::ErrorState*) { done.set_value(); };
  const auto start = Clock::now();
  client.postCall(std::move(call));
  done.get_future().wait();
  return Micros(Clock::now() - start);
}

qx::CServiceOptions Options(const std::string& socket) {
  qx::CServiceOptions options;
  options.socketPath = socket;
  options.requestTimeout = std::chrono::minutes(5);
  options.enumerationTimeout = std::chrono::minutes(5);
  return options;
}

int Calls(const std::string& socket, const std::string& echoSocket, const std::string& volume,
          const std::string& mount, int count) {
  qx::CService service(Options(socket));
  if (!service.isConnected()) {
    std::fprintf(stderr, "the service does not answer at %s\n", socket.c_str());
    return 1;
  }
  auto agency = qx::Agency::create();
  agency->startThreads(qx::Agency::kStartWorkerPool | qx::Agency::kStartTimerThread);
  {
    qx::MpsClient raw(*agency, socket), echo(*agency, echoSocket);
    // isConnected is one "retrieveGlobalConf" once the switch is on,
    // retrieveVaultInfo one "retrieveInfo" and four lstat calls.
    struct Request {
      const char* ns;
      const char* function;
    };
    const Request global{"conf/control", "retrieveGlobalConf"}, info{"vault/control", "retrieveInfo"};
    for (const Request& r : {global, info}) {  // connect
      RawRoundTrip(raw, r.ns, r.function, volume);
      RawRoundTrip(echo, r.ns, r.function, volume);
    }
    Figures connected, vaultInfo;
    for (int i = 0; i < count; ++i) {
      connected.echo.push_back(RawRoundTrip(echo, global.ns, global.function, volume));
      connected.raw.push_back(RawRoundTrip(raw, global.ns, global.function, volume));
      auto start = Clock::now();
      service.isConnected();
      connected.client.push_back(Micros(Clock::now() - start));

      vaultInfo.echo.push_back(RawRoundTrip(echo, info.ns, info.function, volume));
      vaultInfo.raw.push_back(RawRoundTrip(raw, info.ns, info.function, volume));
      start = Clock::now();
      service.retrieveVaultInfo(volume, mount);
      vaultInfo.client.push_back(Micros(Clock::now() - start));
    }
    Print("isConnected", global.function, connected);
    Print("retrieveVaultInfo", info.function, vaultInfo);
    raw.close();
    echo.close();
  }
  agency->stopThreads();
  return 0;
}

int Enumerate(const std::string& socket, const std::string& volume) {
  qx::CService service(Options(socket));
  const auto start = Clock::now();
  const qx::VaultRecordList list = service.enumVaultRecords(volume);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!list.Complete()) return 1;
  std::printf("client enumVaultRecords records=%zu seconds=%.3f records_per_s=%.0f\n", list.files.size(), seconds,
              list.files.size() / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "calls" && argc == 7) return Calls(argv[2], argv[3], argv[4], argv[5], std::stoi(argv[6]));
  if (mode == "enum" && argc == 4) return Enumerate(argv[2], argv[3]);
  std::fprintf(stderr, "usage: see the head of bench/protection/protection_bench.cpp\n");
  return 2;
}
