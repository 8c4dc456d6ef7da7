// Round trips per second and latency of a small call between MpsClient and a
// listening service on a Unix socket, and the processor time an idle, started
// agency (and an idle APC worker) uses.
//
//   build/bench/common/mps_bench
//
// Figures: items_per_second (round trips), p50_us / p99_us / max_us per
// call; idle_cpu_ms_per_s for the idle cases (0 means no measurable work).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/echo_service.h"
#include "common/agency/agency.h"
#include "common/apc/apc_worker.h"
#include "common/mps/mps_client.h"
#include "common/mps/mps_connection.h"
#include "common/mps/mps_listener.h"
#include "common/mps/mps_message.h"

namespace qx {
namespace {

using Clock = std::chrono::steady_clock;

void BM_SmallCallRoundTrip(benchmark::State& state) {
  auto agency = Agency::create();
  agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread);
  {
    EchoService service(*agency);
    MpsClient client(*agency, service.path);
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    std::mutex mutex;
    std::condition_variable answered;
    for (auto _ : state) {
      auto call = createCall__mps("bench/space", "echo", nullptr);
      placeInt__value(call->dict, "iValue", 42, nullptr);
      bool done = false;
      bool ok = false;
      call->completion = [&](bool success, std::unique_ptr<MpsMessage>, ErrorState*) {
        std::lock_guard lock(mutex);
        ok = success;
        done = true;
        answered.notify_one();
      };
      auto start = Clock::now();
      client.postCall(std::move(call));
      std::unique_lock lock(mutex);
      answered.wait(lock, [&] { return done; });
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!ok) {
        state.SkipWithError("a call failed");
        break;
      }
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
      auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
      state.counters["p50_us"] = at(0.50);
      state.counters["p99_us"] = at(0.99);
      state.counters["max_us"] = latencies.back();
    }
    state.SetItemsProcessed(static_cast<int64_t>(latencies.size()));
  }
  agency->stopThreads();
}
BENCHMARK(BM_SmallCallRoundTrip)->UseRealTime()->MinTime(2.0);

// Many calls in flight at once (up to the 32 slots), as the protected-data
// scan issues them.
void BM_PipelinedCalls(benchmark::State& state) {
  const int inFlight = static_cast<int>(state.range(0));
  auto agency = Agency::create();
  agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread);
  {
    EchoService service(*agency);
    MpsClient client(*agency, service.path);
    int64_t calls = 0;
    for (auto _ : state) {
      std::mutex mutex;
      std::condition_variable answered;
      int left = inFlight;
      for (int i = 0; i < inFlight; ++i) {
        auto call = createCall__mps("bench/space", "echo", nullptr);
        call->completion = [&](bool, std::unique_ptr<MpsMessage>, ErrorState*) {
          std::lock_guard lock(mutex);
          if (--left == 0) answered.notify_one();
        };
        client.postCall(std::move(call));
      }
      std::unique_lock lock(mutex);
      answered.wait(lock, [&] { return left == 0; });
      calls += inFlight;
    }
    state.SetItemsProcessed(calls);
  }
  agency->stopThreads();
}
BENCHMARK(BM_PipelinedCalls)->Arg(8)->Arg(32)->UseRealTime()->MinTime(2.0);

double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The same measurement with nothing started: what the process costs anyway
// (the measuring thread's own wake-ups), to compare the idle figures with.
void BM_IdleBaselineCpu(benchmark::State& state) {
  double cpu = 0, seconds = 0;
  for (auto _ : state) {
    double before = processCpuMs();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cpu += processCpuMs() - before;
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["idle_cpu_ms_per_s"] = cpu / seconds;
}
BENCHMARK(BM_IdleBaselineCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// An agency that is started and has nothing to do must not spin: its workers
// block in epoll_wait and the timer thread in a wait without time limit.
void BM_IdleAgencyCpu(benchmark::State& state) {
  auto agency = Agency::create();
  agency->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let start-up settle
  double cpu = 0, seconds = 0;
  for (auto _ : state) {
    double before = processCpuMs();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cpu += processCpuMs() - before;
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["idle_cpu_ms_per_s"] = cpu / seconds;
  state.counters["workers"] = agency->workerCount();
  agency->stopThreads();
}
BENCHMARK(BM_IdleAgencyCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IdleApcWorkerCpu(benchmark::State& state) {
  ApcWorker worker;
  worker.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double cpu = 0, seconds = 0;
  for (auto _ : state) {
    double before = processCpuMs();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cpu += processCpuMs() - before;
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["idle_cpu_ms_per_s"] = cpu / seconds;
  state.counters["wakes"] = static_cast<double>(worker.wakeCount());
  worker.quit();
}
BENCHMARK(BM_IdleApcWorkerCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx

BENCHMARK_MAIN();
