// Per-logical-drive state of a numbered-command backend's background operations,
// indexed by the logical drive's number (its driverId with this driver):
// whether a worker runs and how far it is, and what the state refresh last
// saw; and the four slots of the timed drive command.
//
// Locking: every slot word changes under one lock, the database lock
// (UseLock), and every wait for a slot word waits on a condition variable
// tied to it. A request or poll cycle that waits for a worker thus lets the
// worker take the lock to look its records up. Workers hold the lock while
// they work and release it only while they wait.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "database/database_mutex.h"

namespace orvik {

inline constexpr size_t kOperationSlots = 32;
inline constexpr size_t kTimedCommandSlots = 4;

enum class WorkerKind : uint8_t { kNone = 0, kRebuild = 1, kCheck = 2, kInitialization = 3 };

struct OperationSlot {
  // 0 no worker; 1 when a worker starts, +1 for each pair it has started.
  std::atomic<int32_t> opStep{0};
  // 1 the worker may run, 0 stop requested, -1 the driver is being closed.
  std::atomic<int32_t> runFlag{0};
  // opStep as the last state refresh saw it.
  std::atomic<int32_t> stepSeen{0};
  // What the worker started on this slot does, and whether it got its
  // operation under way (its first step sent, or its records written).
  std::atomic<WorkerKind> kind{WorkerKind::kNone};
  std::atomic<bool> started{false};
  // Set by the worker at its end: at least one step was sent and none
  // failed.
  std::atomic<bool> succeeded{false};
  // The errno of the first step's start that the driver did not take (0
  // when none), and of a stop step it did not take.
  std::atomic<int> startError{0};
  std::atomic<int> stopError{0};
  // Poll cycles in a row that saw the operation end but could not read how.
  std::atomic<int32_t> endReadFailures{0};
  // The thread last started on this slot: it has ended once the slot is
  // idle again, and is joined before the next one starts and at close.
  std::thread worker;
};

struct TimedCommandSlot {
  std::atomic<bool> armed{false};    // the follow-up is pending
  std::atomic<bool> running{false};  // its thread has not ended yet
  uint32_t driveId = 0;
  std::chrono::steady_clock::time_point due;
  std::thread thread;
};

// The caller's hold of the lock, for code that must wait while a scope of
// the caller (a request, a poll cycle) owns it: the lock stays held when
// this goes away.
class CallerLock {
 public:
  explicit CallerLock(DatabaseMutex& m) : lock_(m, std::adopt_lock) {}
  ~CallerLock() { lock_.release(); }
  CallerLock(const CallerLock&) = delete;
  CallerLock& operator=(const CallerLock&) = delete;
  std::unique_lock<DatabaseMutex>& get() { return lock_; }

 private:
  std::unique_lock<DatabaseMutex> lock_;
};

class OperationSlots {
 public:
  OperationSlots() = default;
  OperationSlots(const OperationSlots&) = delete;
  OperationSlots& operator=(const OperationSlots&) = delete;
  // The owner calls StopAll first; what still runs then is joined here.
  ~OperationSlots();

  // Out-of-range indexes share one scratch slot, so no caller can reach
  // past the array.
  OperationSlot& operator[](size_t i) { return i < kOperationSlots ? slots_[i] : scratch_; }
  TimedCommandSlot& timed(size_t i) { return i < kTimedCommandSlots ? timed_[i] : timedScratch_; }

  // Before any worker exists; until then an own lock stands in.
  void UseLock(DatabaseMutex& lock) { lock_ = &lock; }
  DatabaseMutex& lock() { return *lock_; }

  // Wakes every waiter. Call with the lock held, after a change.
  void Notify() { cv_.notify_all(); }
  template <class Pred>
  void Wait(std::unique_lock<DatabaseMutex>& held, Pred done) {
    cv_.wait(held, done);
  }
  // false when the time ran out with `done` still false.
  template <class Pred>
  bool WaitFor(std::unique_lock<DatabaseMutex>& held, std::chrono::milliseconds d, Pred done) {
    return cv_.wait_for(held, d, done);
  }

  // A worker may start on slot i: none runs there, and none is about to.
  bool Idle(size_t i) { return (*this)[i].opStep.load() == 0 && (*this)[i].runFlag.load() != 1; }

  // Starts `body` as slot i's worker (the lock is held, runFlag already
  // 1), after joining the thread that ran there before. false when no
  // thread could be made.
  bool Launch(size_t i, std::function<void()> body);
  bool LaunchTimed(size_t i, std::function<void()> body);

  // The worker's end: opStep and runFlag 0, waiters woken. Lock held.
  void MarkIdle(size_t i);

  // Set once CloseDriver began: waits for the driver end early.
  bool closing() const { return closing_.load(); }

  // Asks every worker to end (runFlag -1), disarms every timed follow-up
  // (it is then sent at once), waits until all have ended and joins them.
  // Call without the lock held.
  void StopAll();

 private:
  bool AllEnded();

  std::array<OperationSlot, kOperationSlots> slots_;
  std::array<TimedCommandSlot, kTimedCommandSlots> timed_;
  OperationSlot scratch_;
  TimedCommandSlot timedScratch_;
  DatabaseMutex ownLock_;
  DatabaseMutex* lock_ = &ownLock_;
  std::condition_variable_any cv_;
  std::atomic<bool> closing_{false};
};

}  // namespace orvik
