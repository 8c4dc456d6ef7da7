// Completion records: the unit of asynchronous work in the support library.
//
// A record carries a handler. Posting the record (with the status, byte count
// and key of what completed) makes the handler run once on the thread that
// serves the record: a worker of the agency's pool, the thread that drains a
// serial queue, or the APC worker. Code written against RecordInterface runs
// unchanged on any of them.
//
// Thread-safety: post() may be called from any thread. getHandler/setHandler
// are for the record's owner while the record is not posted.
#pragma once

#include <cstdint>
#include <functional>

namespace qx {

// What a handler learns about the completion that woke it.
struct CompletionInfo {
  int32_t status = 0;  // 0, or an errno value of the operation that failed
  uint32_t bytes = 0;  // bytes transferred, where that means anything
  uintptr_t key = 0;   // the poster's word (one-shot operations hand results over in it)
};

class RecordInterface;
using CompletionHandler = std::function<void(RecordInterface& record, const CompletionInfo& info)>;

class RecordInterface {
 public:
  virtual ~RecordInterface() = default;
  // Queues the record so that its handler runs with `info`. Answers false when
  // the thread serving the record no longer accepts work (it was stopped).
  virtual bool post(const CompletionInfo& info) = 0;
  virtual const CompletionHandler& getHandler() const = 0;
  virtual void setHandler(CompletionHandler handler) = 0;
};

// Something that runs one-shot tasks: the agency's pool, a serial queue or
// the APC worker. The function is moved out before it runs, so a task may
// destroy whatever owns it.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Answers false (and drops the task unrun) when the runner was stopped.
  virtual bool postTask(std::function<void()> task) = 0;
};

}  // namespace qx
