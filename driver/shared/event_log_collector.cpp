#include "driver/shared/event_log_collector.h"

#include <system_error>

namespace orvik {

void EventLogCollector::StartEventLogCollection() {
  std::lock_guard<std::mutex> l(mu_);
  if (stopped_) return;
  if (collectorRunning_) {
    restartRequested_ = true;
    return;
  }
  // A thread that has ended only needs its join.
  if (thread_.joinable()) thread_.join();
  collectorRunning_ = true;
  try {
    thread_ = std::thread([this] { EventCollectorThread(); });
  } catch (const std::system_error&) {
    collectorRunning_ = false;  // the next request tries again
  }
}

bool EventLogCollector::collectorRunning() const {
  std::lock_guard<std::mutex> l(mu_);
  return collectorRunning_;
}

void EventLogCollector::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> l(mu_);
    stopped_ = true;
    stopping_ = true;
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

bool EventLogCollector::WaitIdle(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> l(mu_);
  return idle_.wait_for(l, deadline, [this] { return !collectorRunning_; });
}

void EventLogCollector::EventCollectorThread() {
  for (;;) {
    restartRequested_ = false;
    rebuildCache_ = false;
    cache_.ResetDroppedCount();
    walkFailed_ = false;
    int r = CollectEvents(cache_.NewestNode(), 0);
    // A walk that failed half-way leaves the entries below it uncached, and
    // the next walk would stop at the cached ones above them.
    if (walkFailed_) {
      incomplete_ = true;
    } else if (r == 0) {
      incomplete_ = false;
    }
    std::lock_guard<std::mutex> l(mu_);
    // A request that came after the pass's last look would otherwise wait
    // for the controller's next new-events report.
    if (!restartRequested_ || stopping_) {
      collectorRunning_ = false;
      idle_.notify_all();
      return;
    }
  }
}

bool EventLogCollector::CacheIsStale() {
  std::optional<int32_t> newest = cache_.NewestSequence();
  if (!newest) return false;
  if (incomplete_) return true;
  EventEntry first{};
  if (!source_.ReadEventLogEntry(0, &first).ok()) return false;
  return *newest < EventSequence(first);
}

int EventLogCollector::CollectEvents(EventNodeId start, int depth) {
  EventLogInfo info;
  if (!source_.GetEventLogInfo(&info).ok()) return -1;
  rebuildCache_ = CacheIsStale();
  // A nested pass keeps rebuildCache_ set so that the outer one stops after
  // it; it still clears the cache only once.
  bool cleared = false;

  for (long k = long(info.entryCount) - 1; k >= 0; --k) {
    if (stopping_) return -1;
    EventEntry entry{};
    if (!source_.ReadEventLogEntry(uint32_t(k), &entry).ok()) {
      walkFailed_ = true;
      return -1;
    }
    if (rebuildCache_ && !cleared) {
      cache_.ClearEventCache();
      cleared = true;
      if (depth == 0) rebuildCache_ = false;
      start = kNoEventNode;
    }
    int r = cache_.InsertEventEntry(start, entry);
    if (r < 0) {
      walkFailed_ = true;
      return -1;
    }
    if (r != kEventInserted) break;
    if (depth < kMaxNesting && restartRequested_.exchange(false)) {
      uint32_t droppedBefore = cache_.droppedCount();
      int nested = CollectEvents(cache_.NewestNode(), depth + 1);
      if (nested != 0) return nested;
      if (rebuildCache_) break;
      k -= long(cache_.droppedCount() - droppedBefore);
    }
  }
  return 0;
}

}  // namespace orvik
