// Whether the driver still answers. A poll cycle in which no command was
// answered (or none sent), or one in which a command said the device is
// gone, is checked with one probe; when that fails too the driver counts as lost: one ERROR
// line, a broadcast, an event, the driverLost flags and a notice to the
// clients. While lost, the cycles only try to reopen the device by its
// detection route, one attempt after 1, 2, 4 ... cycles (at most 30 s of
// poll time apart); once it answers again the loss is lifted, the
// database is read anew and monitoring carries on.
//
// Runs inside the poll cycle: main thread, database lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/clock.h"
#include "common/daemon_flags.h"
#include "driver/database_builder.h"
#include "driver/driver_facade.h"
#include "driver/shared/driver_link.h"
#include "log/event_ring.h"
#include "log/message_log.h"

namespace orvik {

inline constexpr uint8_t kDriverLinkLost = 0;
inline constexpr uint8_t kDriverLinkRestored = 1;

EventBody MakeDriverLinkEvent(uint8_t change, int error);

// What an observer (the alerts) learns at each change.
struct DriverLinkChange {
  bool lost = false;
  int error = 0;       // errno that told, 0 when none
  int64_t since = 0;   // seconds since 1970 the driver was lost
  std::string reason;  // the errno's text
};
using DriverLinkObserver = std::function<void(const DriverLinkChange&)>;

class DriverWatch {
 public:
  // `builder` reads the database anew once the driver is back.
  DriverWatch(DriverFacade& driver, DatabaseBuilder& builder, DaemonFlags& flags, MessageLog& log,
              EventRing& ring, const TimeSource& clock)
      : driver_(driver), builder_(builder), flags_(flags), log_(log), ring_(ring), clock_(clock) {}

  // Called with every change after it was logged, posted and flagged.
  // Wiring, before the first cycle.
  void SetObserver(DriverLinkObserver observer) { observer_ = std::move(observer); }
  // Wiring: how long a request went unanswered when one missed its
  // deadline (ETIMEDOUT), in whole seconds, for the loss line.
  void SetMissedDeadline(std::function<int64_t()> seconds) { missedDeadline_ = std::move(seconds); }

  // Start of a cycle. While lost: the reopen attempt when one is due.
  // true when the cycle's steps may run (the driver answers, or has just
  // come back and the database was read anew).
  bool BeginCycle(int32_t pollIntervalSeconds);
  // End of a cycle whose steps ran: decides whether the driver was lost.
  void EndCycle();

  bool lost() const { return lost_; }

 private:
  void Lost(int error);
  void Restored();
  int64_t Now() const;
  std::string Reason(int error) const;

  DriverFacade& driver_;
  DatabaseBuilder& builder_;
  DaemonFlags& flags_;
  MessageLog& log_;
  EventRing& ring_;
  DriverLinkObserver observer_;
  const TimeSource& clock_;
  std::function<int64_t()> missedDeadline_;

  DriverLinkTally cycleStart_;
  bool lost_ = false;
  int64_t lostSince_ = 0;
  int failedReopens_ = 0;
  int64_t cyclesToReopen_ = 0;
};

}  // namespace orvik
