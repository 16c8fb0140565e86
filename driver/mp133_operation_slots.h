// Per-logical-drive state of the MP133 backend's background operations,
// indexed by the logical drive's number (its driverId with this driver):
// whether a worker runs and how far it is, and what the state refresh last
// saw. The workers that advance these come with the operation code; the
// state refresh reads them, CloseDriver stops what runs.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvik {

inline constexpr size_t kOperationSlots = 32;
inline constexpr size_t kTimedCommandSlots = 4;

struct OperationSlot {
  // 0 no worker; 1 when a worker starts, +1 for each pair it has started.
  std::atomic<int32_t> opStep{0};
  // 1 the worker may run, 0 stop requested, -1 the driver is being closed.
  std::atomic<int32_t> runFlag{0};
  // opStep as the last state refresh saw it.
  std::atomic<int32_t> stepSeen{0};
  // An activity was seen for the logical drive since its pairs were computed.
  std::atomic<int32_t> activitySeen{0};
};

struct TimedCommandSlot {
  std::atomic<bool> armed{false};    // the follow-up is wanted
  std::atomic<bool> running{false};  // its thread has not ended yet
};

class OperationSlots {
 public:
  // Out-of-range indexes share one scratch slot, so no caller can reach
  // past the array.
  OperationSlot& operator[](size_t i) { return i < kOperationSlots ? slots_[i] : scratch_; }
  TimedCommandSlot& timed(size_t i) { return i < kTimedCommandSlots ? timed_[i] : timedScratch_; }

  // Workers call these when they change a slot, so waiters wake up.
  void MarkIdle(size_t i);
  void MarkTimedEnded(size_t i);

  // Asks every running worker to end (runFlag -1), disarms every timed
  // follow-up, and waits until all have ended.
  void StopAll();

 private:
  bool AllIdle();

  std::array<OperationSlot, kOperationSlots> slots_;
  std::array<TimedCommandSlot, kTimedCommandSlots> timed_;
  OperationSlot scratch_;
  TimedCommandSlot timedScratch_;
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace orvik
