// FreeSpaceReader: the free space of the mounted volumes the drive list
// shows, read on a worker thread of its own, because statvfs on a dead
// network or FUSE mount waits as long as the mount does.
//
//   FreeSpaceReader reader(bridge, [](const FreeSpaceReader::Answers& answers) { ... });
//   reader.Ask({"/", "/media/usb"});   // the answers arrive through the bridge
//
// At most one question is in flight: one asked meanwhile waits, and only
// the latest of those is asked once the answer to the current one came.
// The worker allocates nothing: the question and the room for its answers
// are made on the asking thread, which also frees them.
//
// Ownership: the reader owns its worker and joins it. Destroyed while a
// question is in flight, it tells the worker to deliver nothing and to stop
// between volumes, and waits up to kJoinWaitMs for it; a worker still inside
// statvfs then (a hung mount) is left to end on its own, with a log record,
// so that closing the window never waits for a mount that may never answer.
// Such a worker touches only the question and answers it shares with
// nobody else; in particular not the bridge, which it reaches only under
// the lock through which it learns that it was left.
//
// Threads: the owner's (GUI) thread only; the query runs on the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qx {

class UiBridge;

class FreeSpaceReader {
 public:
  // One mount point and its free bytes; nullopt when it could not be read.
  using Answers = std::vector<std::pair<std::string, std::optional<uint64_t>>>;
  using VolumeQuery = std::function<std::optional<uint64_t>(const std::string& mountPoint)>;
  static constexpr int kJoinWaitMs = 2000;

  // `deliver` runs on the bridge's thread with each question's answers.
  // An empty `query` is statvfs (StatvfsFreeBytes).
  FreeSpaceReader(UiBridge& bridge, std::function<void(const Answers&)> deliver, VolumeQuery query = {});
  ~FreeSpaceReader();
  FreeSpaceReader(const FreeSpaceReader&) = delete;
  FreeSpaceReader& operator=(const FreeSpaceReader&) = delete;

  // Asks for the free space below `mountPoints`: at once when no question
  // is in flight, else after the current one was answered.
  void Ask(std::vector<std::string> mountPoints);
  bool InFlight() const { return shared_ != nullptr; }

  // statvfs's free bytes (f_bfree blocks of f_frsize bytes, at most
  // UINT64_MAX); nullopt, logged, when it fails.
  static std::optional<uint64_t> StatvfsFreeBytes(const std::string& mountPoint);

 private:
  struct Shared;
  void Start(std::vector<std::string> mountPoints);
  void Answered(const std::shared_ptr<Shared>& shared);
  static void Work(std::shared_ptr<Shared> shared);

  UiBridge& bridge_;
  std::function<void(const Answers&)> deliver_;
  VolumeQuery query_;
  std::shared_ptr<Shared> shared_;  // the question in flight
  std::thread worker_;
  std::optional<std::vector<std::string>> next_;  // asked while one was in flight
};

}  // namespace qx
