/*
 * Reads wall time in whole seconds from std::time and monotonic time from steady_clock, through
 * one object built on first use.
 */
#include "platform/system_clock.h"

#include <ctime>

namespace orvik {
namespace {

class OperatingSystemClock final : public TimeSource {
 public:
  int64_t WallSeconds() const override { return int64_t(std::time(nullptr)); }
  SteadyTime Monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const TimeSource& SystemClock() {
  static const OperatingSystemClock clock;
  return clock;
}

}  // namespace orvik
