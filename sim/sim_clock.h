// Time as the simulated controller sees it. Background operations advance
// with it; tests hold it still and move it by hand (tests/harness/manual_clock.h).
#pragma once

#include <chrono>

namespace orvik::sim {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since an arbitrary start; never goes back. Thread-safe.
  virtual double Now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  double Now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace orvik::sim
