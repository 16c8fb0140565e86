/*
 * Holds the latest 32 posted events and converts single events to and from their 15-byte record. A
 * post fills a slot and advances the counter under one lock; a read checks its number against that
 * counter under the same lock before it picks a slot. The observer runs after the lock is
 * released, on a copy of the stored event.
 */
#include "log/event_ring.h"

#include "common/bytes.h"

namespace orvik {

void EncodeOperationEvent(const OperationEvent& e, std::span<uint8_t, kOperationEventSize> out) {
  ByteWriter w(out.data(), out.size());
  w.U32(0, e.time);
  w.Copy(4, e.body.data(), e.body.size());
}

OperationEvent DecodeOperationEvent(std::span<const uint8_t, kOperationEventSize> in) {
  ByteView v(in.data(), in.size());
  OperationEvent e;
  e.time = v.U32(0);
  v.CopyTo(4, e.body.data(), e.body.size());
  return e;
}

bool EventNumberInWindow(uint32_t number, uint32_t counter) {
  // After 40 posts the oldest is 40 - 31 = 9. Up to 31 posts the subtraction would wrap or give 0,
  // so 1 is used, which also refuses number 0.
  uint32_t oldest = counter > kEventRingSize - 1 ? counter - (kEventRingSize - 1) : 1;
  return number >= oldest && number <= counter;
}

void EventRing::PostEvent(const EventBody& body, const EventReport* report) {
  OperationEvent posted;
  {
    std::lock_guard<std::mutex> l(mu_);
    const int64_t now = clock_->WallSeconds();
    OperationEvent& slot = slots_[eventCounter_ % kEventRingSize];
    slot.time = uint32_t(now);
    slot.body = body;
    ++eventCounter_;
    // Copied while locked, since later posts can reuse the slot before the observer has read it.
    posted = slot;
  }
  if (observer_) observer_(posted, report);
}

uint32_t EventRing::eventCounter() const {
  std::lock_guard<std::mutex> l(mu_);
  return eventCounter_;
}

std::optional<OperationEvent> EventRing::GetEvent(uint32_t number) const {
  std::lock_guard<std::mutex> l(mu_);
  if (!EventNumberInWindow(number, eventCounter_)) return std::nullopt;
  // Event n was stored while the counter stood at n - 1, so event 33 is in slot 0.
  return slots_[(number - 1) % kEventRingSize];
}

void EventRing::SetClock(const TimeSource& clock) {
  std::lock_guard<std::mutex> l(mu_);
  clock_ = &clock;
}

}  // namespace orvik
