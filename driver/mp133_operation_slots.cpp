/*
 * Tracks which workers and timed follow-ups still run, and lets StopAll block until the last of
 * them has reported its end.
 */
#include "driver/mp133_operation_slots.h"

namespace orvik {

void OperationSlots::MarkIdle(size_t i) {
  {
    // Storing under mu_ keeps StopAll from testing AllIdle just before this change and then
    // sleeping through the notify.
    std::lock_guard<std::mutex> l(mu_);
    (*this)[i].opStep.store(0);
    (*this)[i].runFlag.store(0);
  }
  cv_.notify_all();
}

void OperationSlots::MarkTimedEnded(size_t i) {
  {
    std::lock_guard<std::mutex> l(mu_);
    timed(i).running.store(false);
  }
  cv_.notify_all();
}

bool OperationSlots::AllIdle() {
  for (OperationSlot& s : slots_)
    if (s.opStep.load() != 0) return false;
  for (TimedCommandSlot& t : timed_)
    if (t.running.load()) return false;
  return true;
}

void OperationSlots::StopAll() {
  std::unique_lock<std::mutex> l(mu_);
  for (OperationSlot& s : slots_)
    if (s.opStep.load() != 0) s.runFlag.store(-1);
  for (TimedCommandSlot& t : timed_) t.armed.store(false);
  cv_.wait(l, [this] { return AllIdle(); });
}

}  // namespace orvik
