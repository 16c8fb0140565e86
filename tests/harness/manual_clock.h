// For tests: a clock that stands still until the test moves it. It serves
// the daemon's parts (through their Env) and the simulated controller alike,
// so one Advance moves both.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "common/clock.h"
#include "sim/sim_clock.h"

namespace orvik::test {

class ManualClock final : public TimeSource, public sim::Clock {
 public:
  // The wall clock starts at `wallSeconds`; the monotonic one at an
  // arbitrary point of its own.
  explicit ManualClock(int64_t wallSeconds = 1000) : wallStart_(wallSeconds) {}

  int64_t WallSeconds() const override { return wallStart_ + elapsed_.load() / 1'000'000'000; }
  SteadyTime Monotonic() const override {
    return SteadyTime(std::chrono::hours(1) + std::chrono::nanoseconds(elapsed_.load()));
  }
  // The simulator's seconds: the wall clock's, with their fraction.
  double Now() const override { return double(wallStart_) + double(elapsed_.load()) / 1e9; }

  void Advance(std::chrono::nanoseconds by) { elapsed_.fetch_add(by.count()); }
  void Advance(double seconds) { elapsed_.fetch_add(int64_t(seconds * 1e9)); }

 private:
  const int64_t wallStart_;
  std::atomic<int64_t> elapsed_{0};
};

}  // namespace orvik::test
