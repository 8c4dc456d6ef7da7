// HexPieceReader: the hex control's reader thread. It reads a source from
// its start in pieces of 4 KiB and hands each piece, read or failed, to a
// callback on the reader thread (the control posts it to itself). Between
// pieces it checks its stop request, so a stop waits at most for the one
// read in progress.
//
// Stopping from the user-interface thread: Stop() requests the stop and
// waits for the thread to end while the event loop keeps running (other
// windows repaint, the read's own notices are delivered and dropped), then
// joins; user input is held back meanwhile, so nothing can close or delete
// the waiting window under it.
//
// Thread-safety: construct, Stop and destroy on one thread (the UI thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qx {

class HexDataSource;

class HexPieceReader {
 public:
  static constexpr uint64_t kPieceBytes = 4096;

  // `bytes` empty when the read failed. Runs on the reader thread.
  using PieceDone = std::function<void(uint64_t offset, std::vector<uint8_t> bytes)>;

  // Starts reading the first `length` bytes of `source`.
  HexPieceReader(std::shared_ptr<HexDataSource> source, uint64_t length, PieceDone done);
  // Stops and waits as Stop() does.
  ~HexPieceReader();
  HexPieceReader(const HexPieceReader&) = delete;
  HexPieceReader& operator=(const HexPieceReader&) = delete;

  void RequestStop() { thread_.request_stop(); }
  // Requests the stop, waits (handling events) until the thread ended, joins.
  void Stop();
  // Whether the thread has finished its work (every piece or a stop).
  bool Finished() const { return finished_->done.load(); }

 private:
  struct Finish {
    std::atomic<bool> done{false};
    std::mutex mutex;
    void* waiter = nullptr;  // the QEventLoop waiting for the end, if any
  };
  static void Run(std::stop_token stop, std::shared_ptr<HexDataSource> source, uint64_t length,
                  PieceDone done, std::shared_ptr<Finish> finish);

  std::shared_ptr<Finish> finished_ = std::make_shared<Finish>();
  std::jthread thread_;
};

}  // namespace qx
