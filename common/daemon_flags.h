// Process-wide flags shared by the database, the facade, the poll cycle and
// the main loop. One instance lives in the daemon context.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvik {

struct DaemonFlags {
  std::atomic<bool> databaseReady{false};   // first build has ended
  std::atomic<bool> databaseValid{false};   // records may be used (false during refresh/recreate)
  std::atomic<bool> configChanged{false};   // tell registered clients at the end of the next poll
  std::atomic<bool> configRefreshed{false}; // next poll runs the degraded-drive rebuild check
  std::atomic<bool> pollNow{false};         // next poll-timer test fires at once
  // The driver stopped answering: the picture is stale until it answers
  // again. driverLostSince is in seconds since 1970 (0 while answering).
  std::atomic<bool> driverLost{false};
  std::atomic<int64_t> driverLostSince{0};
};

}  // namespace orvik
