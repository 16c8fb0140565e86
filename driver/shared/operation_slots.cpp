/*
 * Starts, ends and joins the threads behind the slots. A launch reuses a slot after joining its
 * old thread, MarkIdle frees the slot and wakes waiters, and StopAll waits for the slot words to
 * clear before it joins.
 */
#include "driver/shared/operation_slots.h"

#include <system_error>
#include <vector>

namespace orvik {
namespace {

bool Start(std::thread& slot, std::function<void()>& body) {
  // The thread that ran here has left its slot idle and needs the lock no
  // more, so joining it under the lock cannot wait for us.
  if (slot.joinable()) slot.join();
  try {
    slot = std::thread(std::move(body));
  } catch (const std::system_error&) {
    // Only the thread is missing then: the slot words stay as the caller set them, so the caller
    // has to reset them.
    return false;
  }
  return true;
}

}  // namespace

OperationSlots::~OperationSlots() {
  for (OperationSlot& s : slots_)
    if (s.worker.joinable()) s.worker.join();
  for (TimedCommandSlot& t : timed_)
    if (t.thread.joinable()) t.thread.join();
}

bool OperationSlots::Launch(size_t i, std::function<void()> body) {
  if (i >= kOperationSlots) return false;
  return Start(slots_[i].worker, body);
}

bool OperationSlots::LaunchTimed(size_t i, std::function<void()> body) {
  if (i >= kTimedCommandSlots) return false;
  return Start(timed_[i].thread, body);
}

void OperationSlots::MarkIdle(size_t i) {
  OperationSlot& s = (*this)[i];
  s.opStep.store(0);
  s.runFlag.store(0);
  s.kind.store(WorkerKind::kNone);
  Notify();
}

bool OperationSlots::AllEnded() {
  for (OperationSlot& s : slots_)
    if (s.opStep.load() != 0 || s.runFlag.load() != 0) return false;
  for (TimedCommandSlot& t : timed_)
    if (t.running.load()) return false;
  return true;
}

void OperationSlots::StopAll() {
  std::vector<std::thread> ended;
  {
    std::unique_lock<DatabaseMutex> l(lock());
    closing_.store(true);
    // Idle slots are left at 0: a -1 there would have no worker to clear it, and AllEnded would
    // never become true.
    for (OperationSlot& s : slots_)
      if (s.opStep.load() != 0 || s.runFlag.load() != 0) s.runFlag.store(-1);
    for (TimedCommandSlot& t : timed_) t.armed.store(false);
    Notify();
    // The wait releases the lock, which the workers need to reach MarkIdle.
    cv_.wait(l, [this] { return AllEnded(); });
    for (OperationSlot& s : slots_)
      if (s.worker.joinable()) ended.push_back(std::move(s.worker));
    for (TimedCommandSlot& t : timed_)
      if (t.thread.joinable()) ended.push_back(std::move(t.thread));
    closing_.store(false);
  }
  // Joined after the lock is released, so a thread on its way out cannot block on it.
  for (std::thread& t : ended) t.join();
}

}  // namespace orvik
