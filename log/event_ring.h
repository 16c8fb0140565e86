// The in-memory journal of machine-readable events that management clients
// poll: the 32 most recent OperationEvents, numbered from 1 since start.
//
// OperationEvent layout (15 bytes, stored and sent as is, little-endian):
//   0  u32  time   seconds since 1970-01-01 UTC when posted
//   4  u8   type   EventType
//   5  u8   b1 ... 14 u8 b10   type-specific, unnamed bytes 0
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "platform/system_clock.h"

namespace orvik {

struct EventReport;

enum EventType : uint8_t {
  EVENT_OPERATION = 2,
  EVENT_LOGICAL_DRIVE = 3,
  EVENT_PHYSICAL_DRIVE = 4,
  EVENT_DRIVE_ERRORS = 5,
  // b1 0 the driver stopped answering, 1 it answers again; b2..b5 the
  // errno that told (u32, 0 when none).
  EVENT_DRIVER_LINK = 6,
  EVENT_SETTINGS = 9,
};

inline constexpr size_t kOperationEventSize = 15;
inline constexpr size_t kEventBodySize = 11;  // type and b1..b10, as posted
inline constexpr uint32_t kEventRingSize = 32;

// What a poster hands in: byte 0 the type, bytes 1..10 b1..b10.
using EventBody = std::array<uint8_t, kEventBodySize>;

struct OperationEvent {
  uint32_t time = 0;
  EventBody body{};

  uint8_t type() const { return body[0]; }
  // b1..b10 by their 1-based names.
  uint8_t b(int n) const { return body[size_t(n)]; }

  bool operator==(const OperationEvent&) const = default;
};

void EncodeOperationEvent(const OperationEvent& e, std::span<uint8_t, kOperationEventSize> out);
OperationEvent DecodeOperationEvent(std::span<const uint8_t, kOperationEventSize> in);

// Event numbers still held when `counter` events have been posted: from
// max(counter - 31, 1) to counter; none before the first event.
bool EventNumberInWindow(uint32_t number, uint32_t counter);

// Thread-safe: posting (store and count) and reading hold one lock, so a
// reader never sees a half-written slot or a counter ahead of its slot.
class EventRing {
 public:
  // Events are stamped from `clock`, which must outlive the ring.
  explicit EventRing(const TimeSource& clock = SystemClock()) : clock_(&clock) {}

  // Stamps the current time and stores the event in slot counter mod 32.
  // `report`: the daemon's own record of the event, handed to the observer
  // with it (the ring keeps only the bytes).
  void PostEvent(const EventBody& body, const EventReport* report = nullptr);

  uint32_t eventCounter() const;
  static constexpr uint32_t ringSize() { return kEventRingSize; }

  // Event `number` (1-based), or none when it is outside the window.
  std::optional<OperationEvent> GetEvent(uint32_t number) const;

  // Tests: another clock.
  void SetClock(const TimeSource& clock);

  // Called with every event once it is stored, on the posting thread and
  // outside the ring's lock; it must not wait. Set before any thread posts.
  using Observer = std::function<void(const OperationEvent&, const EventReport*)>;
  void SetObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  mutable std::mutex mu_;
  std::array<OperationEvent, kEventRingSize> slots_{};  // guarded by mu_
  uint32_t eventCounter_ = 0;                           // guarded by mu_
  const TimeSource* clock_;                             // guarded by mu_
  Observer observer_;                                   // fixed before posting starts
};

}  // namespace orvik
