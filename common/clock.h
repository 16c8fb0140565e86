// The daemon's two times: the wall clock for what it records and shows, and a
// monotonic clock for its deadlines and timers (a wall clock set back would
// hold them until it caught up again). The daemon reads both only through
// the clock its Env carries, so a test can hold time still and move it.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvik {

using SteadyTime = std::chrono::steady_clock::time_point;

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Seconds since the epoch. Thread-safe.
  virtual int64_t WallSeconds() const = 0;
  // Never goes back. Thread-safe.
  virtual SteadyTime Monotonic() const = 0;
};

}  // namespace orvik
