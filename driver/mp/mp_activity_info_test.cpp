// Percent done and seconds left from the MP driver's counts: a RAID 1 of
// one pair, a RAID 10 whose two pairs cover 0-50 and 50-100, and the counts
// that must not divide by zero or overflow.
#include "driver/mp/mp_activity_info.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvik {
namespace {

constexpr uint32_t kPair = 80000000;  // one pair's blocks

struct Row {
  const char* name;
  uint32_t stepDone;  // command 9's D
  uint32_t total;     // T
  uint32_t elapsed;   // E
  uint32_t driverValue;
  size_t pairs;
  int32_t finished;  // pairs the worker finished before (opStep - 2)
  uint32_t done;     // what the daemon shows
  int32_t percent;
  int32_t remaining;
};

TEST(MpActivityInfo, PercentAndRemainingTime) {
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  const Row rows[] = {
      {"RAID 1, a quarter", kPair / 4, kPair, 20, 1, 1, 0, kPair / 4, 25, 60},
      {"RAID 10 first pair, half", kPair / 2, 2 * kPair, 40, 2, 2, 0, kPair / 2, 25, 120},
      {"RAID 10 first pair, end", kPair, 2 * kPair, 80, 2, 2, 0, kPair, 50, 80},
      {"RAID 10 second pair, start", 0, 2 * kPair, 0, 2, 2, 1, kPair, 50, 0},
      {"RAID 10 second pair, half", kPair / 2, 2 * kPair, 40, 2, 2, 1, kPair + kPair / 2, 75, 40},
      {"RAID 10 second pair, end", kPair, 2 * kPair, 80, 2, 2, 1, 2 * kPair, 100, 0},
      {"nothing done yet", 0, kPair, 0, 1, 1, 0, 0, 0, -1},
      {"no total", 0, 0, 5, 1, 1, 0, 0, 100, -1},
      {"more done than the total", kPair + 1, kPair, 5, 1, 1, 0, kPair + 1, -1, -1},
      {"driver value 0 counts as 1", kPair / 4, kPair, 20, 0, 1, 0, kPair / 4, 25, 60},
      {"more pairs than the driver value", kPair / 2, kPair, 10, 1, 2, 0, kPair / 2, 50, 10},
      {"no pairs known", kPair / 2, kPair, 10, 1, 0, 0, kPair / 2, 50, 10},
      {"finished pairs past 32 bits", 5, max, 1, 1, 1, 3, max, 100, 0},
      {"a long wait at a crawl", 1, max, max, 1, 1, 0, 1, 0, std::numeric_limits<int32_t>::max()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const uint32_t done = MpBlocksDone(r.stepDone, r.total, r.driverValue, r.finished);
    EXPECT_EQ(done, r.done);
    EXPECT_EQ(MpOperationPercent(done, r.total, r.driverValue, r.pairs), r.percent);
    EXPECT_EQ(MpSecondsRemaining(done, r.total, r.elapsed, r.driverValue, r.pairs), r.remaining);
  }
}

}  // namespace
}  // namespace orvik
