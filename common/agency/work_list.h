// WorkList: a queue of work items with one consumer that takes them one at a
// time. The consumer arms itself for the next item; when the list is empty
// the armed consumer is parked and the next post hands it that item on the
// consumer's runner (a serial queue of the dispatcher). Vaults and the device
// watcher of the service take their requests and events this way, and the
// message client its outgoing calls.
//
// Items come out in the order they were posted. A closed list refuses new
// items and hands back the ones left, so none is lost silently.
//
// Thread-safety: post and close from any thread; consumeOne by the consumer
// (usually from inside its previous run).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "common/agency/completion.h"

namespace qx {

template <class Item>
class WorkList {
 public:
  using Consumer = std::function<void(Item item)>;

  explicit WorkList(TaskRunner& runner) : runner_(runner) {}
  WorkList(const WorkList&) = delete;
  WorkList& operator=(const WorkList&) = delete;

  // postItem: false (the item handed back through `item`) when closed.
  bool post(Item& item) {
    Consumer consumer;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      if (!parked_) {
        items_.push_back(std::move(item));
        return true;
      }
      consumer = std::move(parked_);
      parked_ = nullptr;
    }
    deliver(std::move(consumer), std::move(item));
    return true;
  }
  bool post(Item&& item) { return post(item); }

  // Runs `consumer` once with the oldest item, on the runner: at once when
  // one is waiting, else when the next one is posted. A newer arming
  // replaces a parked one.
  void consumeOne(Consumer consumer) {
    Item item;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      if (items_.empty()) {
        parked_ = std::move(consumer);
        return;
      }
      item = std::move(items_.front());
      items_.pop_front();
    }
    deliver(std::move(consumer), std::move(item));
  }

  // Refuses later posts, drops a parked consumer and answers the items left.
  std::deque<Item> close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    parked_ = nullptr;
    return std::move(items_);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void deliver(Consumer consumer, Item item) {
    // The runner refuses only when its agency has stopped; run here then.
    auto shared = std::make_shared<std::pair<Consumer, Item>>(std::move(consumer), std::move(item));
    if (!runner_.postTask([shared] { shared->first(std::move(shared->second)); }))
      shared->first(std::move(shared->second));
  }

  TaskRunner& runner_;
  mutable std::mutex mutex_;
  std::deque<Item> items_;
  Consumer parked_;
  bool closed_ = false;
};

}  // namespace qx
