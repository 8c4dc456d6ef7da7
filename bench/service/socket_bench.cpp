// The service socket of a running vaultd, measured from outside (run by
// bench/service/socket_run.sh):
//
//   socket_bench plant HIDDEN_FOLDER N
//       N dead records, before vaultd starts
//   socket_bench echo SOCKET
//       an echo service of the message protocol, until SIGTERM
//   socket_bench calls SOCKET ECHO_SOCKET DEVICE_ID N
//       p50/p99 of retrieveInfo and retrieveGlobalConf with 1 and 8 clients,
//       each call to vaultd paired with one to the echo service, so that
//       both figures of a ratio see the same load of the machine
//   socket_bench enum SOCKET DEVICE_ID [ROUNDS=5]
//       records/s of enumRecords: each round and the median
//   socket_bench cursor HIDDEN_FOLDER [ROUNDS=5]
//       records/s of DeadRecordCursor in this process: each round and the
//       median
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/echo_service.h"
#include "common/mps/mps_client.h"
#include "platform/file/fault_injecting_file_system.h"
#include "service/store/record_store.h"

namespace {

using namespace qx;
using namespace qx::service;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Plant(const std::string& folder, int count) {
  // Planting skips the flushes: it prepares a file, it is not measured.
  platform::FaultInjectingFileSystem fs;
  fs.SkipRealSyncs(true);
  fs.SetRecording(false);
  RecordStore store(fs);
  ErrorState state;
  if (!store.Open(folder, {}, true, &state)) {
    std::fprintf(stderr, "%s\n", state.text().c_str());
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    const LiveKey key{"/planted/f" + std::to_string(i / 1000), "file" + std::to_string(i)};
    LiveRecord record;
    record.size = 8192;
    record.runs = {{1000000u + 4u * i, 2}};
    if (!store.Insert(key, record, nullptr, &state) || !store.Remove(key, 1000, nullptr, &state)) {
      std::fprintf(stderr, "%s\n", state.text().c_str());
      return 1;
    }
  }
  return 0;
}

// One call, waited for; its round-trip time.
double RoundTrip(MpsClient& client, const char* function, const std::string& device, bool visit = false) {
  ErrorState state;
  const bool conf = std::string(function) == "retrieveGlobalConf";
  auto call = createCall__mps(conf ? "conf/control" : "vault/control", function, &state);
  placeString__value(call->dict, "sDevicePath", device, &state);
  if (visit) {
    Value* callback = placeDict__value(call->dict, "fnVisit", &state);
    placeString__value(callback, "sNsPath", "visit", &state);
  }
  std::promise<void> done;
  call->completion = [&](bool, std::unique_ptr<MpsMessage>, ErrorState*) { done.set_value(); };
  const auto start = Clock::now();
  client.postCall(std::move(call));
  done.get_future().wait();
  return Seconds(Clock::now() - start) * 1e6;
}

double At(std::vector<double>& micros, double quantile) {
  std::sort(micros.begin(), micros.end());
  return micros[static_cast<size_t>(quantile * (micros.size() - 1))];
}

int Echo(const std::string& socket) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the agency's threads inherit the mask
  auto agency = Agency::create();
  agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread);
  {
    EchoService service(*agency, socket);
    int signal = 0;
    sigwait(&stop, &signal);
  }
  agency->stopThreads();
  return 0;
}

int Calls(const std::string& socket, const std::string& echoSocket, const std::string& device, int count) {
  auto agency = Agency::create();
  agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread);
  for (const char* function : {"retrieveInfo", "retrieveGlobalConf"}) {
    for (int clients : {1, 8}) {
      std::vector<std::unique_ptr<MpsClient>> vaultd, echo;
      for (int i = 0; i < clients; ++i) {
        vaultd.push_back(std::make_unique<MpsClient>(*agency, socket));
        echo.push_back(std::make_unique<MpsClient>(*agency, echoSocket));
        RoundTrip(*vaultd.back(), function, device);  // connect
        RoundTrip(*echo.back(), function, device);
      }
      std::vector<std::vector<double>> vaultdTimes(clients), echoTimes(clients);
      std::vector<std::thread> threads;
      for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
          for (int i = 0; i < count / clients; ++i) {
            echoTimes[c].push_back(RoundTrip(*echo[c], function, device));
            vaultdTimes[c].push_back(RoundTrip(*vaultd[c], function, device));
          }
        });
      for (auto& thread : threads) thread.join();
      std::vector<double> all, anchor;
      for (int c = 0; c < clients; ++c) {
        all.insert(all.end(), vaultdTimes[c].begin(), vaultdTimes[c].end());
        anchor.insert(anchor.end(), echoTimes[c].begin(), echoTimes[c].end());
      }
      const double p50 = At(all, 0.50), p99 = At(all, 0.99);
      const double echo50 = At(anchor, 0.50), echo99 = At(anchor, 0.99);
      std::printf(
          "%-20s clients=%d calls=%zu p50_us=%.1f p99_us=%.1f echo_p50_us=%.1f echo_p99_us=%.1f "
          "p50_ratio=%.2f p99_ratio=%.2f\n",
          function, clients, all.size(), p50, p99, echo50, echo99, p50 / echo50, p99 / echo99);
    }
  }
  agency->stopThreads();
  return 0;
}

// The median of `rounds` measures (each a rate), with every round printed.
template <class Measure>
double MedianRate(const char* what, int rounds, Measure measure) {
  std::vector<double> rates;
  for (int round = 0; round < rounds; ++round) {
    size_t count = 0;
    const auto start = Clock::now();
    if (!measure(&count)) return 0;
    const double seconds = Seconds(Clock::now() - start);
    rates.push_back(count / seconds);
    std::printf("%s round=%d records=%zu seconds=%.3f records_per_s=%.0f\n", what, round + 1, count, seconds,
                rates.back());
  }
  const double median = At(rates, 0.5);
  std::printf("%s median_records_per_s=%.0f\n", what, median);
  return median;
}

int Enumerate(const std::string& socket, const std::string& device, int rounds) {
  auto agency = Agency::create();
  agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread);
  std::atomic<size_t> seen{0};
  MpsClient client(*agency, socket, [&](std::unique_ptr<MpsMessage>&, MpsConnection&, ErrorState*) {
    ++seen;
    return false;
  });
  MedianRate("enumRecords", rounds, [&](size_t* count) {
    seen = 0;
    RoundTrip(client, "enumRecords", device, true);
    *count = seen;
    return true;
  });
  client.close();
  agency->stopThreads();
  return 0;
}

int Cursor(const std::string& folder, int rounds) {
  bool failed = false;
  MedianRate("cursor", rounds, [&](size_t* count) {
    // Opened anew each round, as vaultd's store is before its first walk.
    RecordStore store;
    StoreParameters parameters;
    parameters.read_only = true;
    ErrorState state;
    if (!store.Open(folder, parameters, false, &state)) {
      std::fprintf(stderr, "%s\n", state.text().c_str());
      failed = true;
      return false;
    }
    DeadRecordCursor cursor(store);
    DeadRecord record;
    for (auto r = cursor.First(&record, &state); r == DeadRecordCursor::Result::kRecord;
         r = cursor.Next(&record, &state))
      ++*count;
    return true;
  });
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "plant" && argc == 4) return Plant(argv[2], std::atoi(argv[3]));
  if (mode == "echo" && argc == 3) return Echo(argv[2]);
  if (mode == "calls" && argc == 6) return Calls(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  if (mode == "enum" && (argc == 4 || argc == 5))
    return Enumerate(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 5);
  if (mode == "cursor" && (argc == 3 || argc == 4))
    return Cursor(argv[2], argc == 4 ? std::atoi(argv[3]) : 5);
  std::fprintf(stderr, "usage: see the head of bench/service/socket_bench.cpp\n");
  return 2;
}
