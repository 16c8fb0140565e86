// The event-log collector: one thread at a time copies the controller's
// event log into the EventLogCache, walking from the controller's newest
// entry back to the first one already cached. A start request while a pass
// runs makes it do a nested pass for what arrived meanwhile. Shared by the
// MP and MP133 backends; the daemon owns one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "driver/driver_result.h"
#include "driver/shared/event_log_cache.h"
#include "driver/types.h"

namespace orvik {

// Where the collector reads the controller's log (the facade's
// GetEventLogInfo and ReadEventLogEntry). Called from the collector thread.
class EventLogSource {
 public:
  virtual ~EventLogSource() = default;
  virtual DriverResult GetEventLogInfo(EventLogInfo* info) = 0;
  // Entry `index`, 0 the oldest.
  virtual DriverResult ReadEventLogEntry(uint32_t index, EventEntry* entry) = 0;
};

class EventLogCollector {
 public:
  EventLogCollector(EventLogCache& cache, EventLogSource& source)
      : cache_(cache), source_(source) {}
  ~EventLogCollector() { Stop(); }
  EventLogCollector(const EventLogCollector&) = delete;
  EventLogCollector& operator=(const EventLogCollector&) = delete;

  // The backend part of StartEventLogCollection: starts the thread, or asks
  // the running one for another pass. Does nothing after Stop().
  void StartEventLogCollection();

  bool collectorRunning() const;
  // Ends a running pass at its next entry and waits for the thread. For
  // the driver's close; later starts do nothing.
  void Stop();
  // Waits until no collection runs; false when the deadline passed first.
  bool WaitIdle(std::chrono::milliseconds deadline);

  // One collection on the calling thread: what the thread runs.
  void EventCollectorThread();

  // Greatest depth of nested passes; a request meeting it is served by a
  // further pass once the current one ends.
  static constexpr int kMaxNesting = 8;

 private:
  int CollectEvents(EventNodeId start, int depth);
  bool CacheIsStale();

  EventLogCache& cache_;
  EventLogSource& source_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool collectorRunning_ = false;  // guarded by mu_
  bool stopped_ = false;           // guarded by mu_
  std::thread thread_;             // guarded by mu_

  std::atomic<bool> restartRequested_{false};
  std::atomic<bool> stopping_{false};
  // Collector thread only (one at a time; a new one starts after the
  // previous one ended, under mu_).
  bool rebuildCache_ = false;
  bool walkFailed_ = false;
  bool incomplete_ = false;  // the last pass's walk failed: rebuild next time
};

}  // namespace orvik
