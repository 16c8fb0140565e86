// The pure rules of following an operation: when a plain progress line is
// due, when the time left is known, and the lines themselves.
#include "client/operation_wait.h"

#include <gtest/gtest.h>

#include "client/time_left.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// Both limits are inclusive and must be met together: 10 to 15 at exactly 60 s is due, but one
// second less or one point less is not, however far the other limit has been passed.
TEST(PlainLines, ComeOncePerFivePercentOrOnceAMinuteWhicheverIsRarer) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  struct Case {
    uint32_t last, now;
    std::chrono::seconds after;
    bool due;
  } cases[] = {
      {10, 15, 60s, true},     // both reached
      {10, 40, 59s, false},    // fast: once a minute
      {10, 14, 3600s, false},  // slow: once per 5 %
      {10, 15, 59s, false},   {0, 100, 61s, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlainLineDue(c.last, t0, c.now, t0 + c.after), c.due)
        << c.last << " -> " << c.now << " after " << c.after.count() << " s";
}

// Each row with no known time breaks one condition: progress still 0, an operation not seen
// moving, a negative seconds value, or no operation running. Only the second row meets them all,
// and its 300 comes back unchanged.
TEST(TimeLeft, UnknownUntilSomethingIsDoneAndAnAdoptedOneHasMoved) {
  struct Case {
    RunningOperation op;
    uint32_t progress;
    int32_t seconds;
    bool moving;
    std::optional<int32_t> known;
  } cases[] = {
      {RunningOperation::kRebuild, 0, 300, true, std::nullopt},
      {RunningOperation::kRebuild, 10, 300, true, 300},
      {RunningOperation::kRebuild, 10, 300, false, std::nullopt},
      {RunningOperation::kCheck, 50, -1, true, std::nullopt},
      {RunningOperation::kNone, 50, 30, true, std::nullopt},
  };
  for (const Case& c : cases) {
    LogicalDriveStatus s;
    s.operation = c.op;
    s.progress = c.progress;
    s.secondsRemaining = c.seconds;
    EXPECT_EQ(KnownSecondsRemaining(s, c.moving), c.known) << c.progress << " " << c.seconds;
  }
  // 200 s splits into 3 * 60 + 20.
  EXPECT_EQ(TimeLeftText(std::nullopt), "unknown");
  EXPECT_EQ(TimeLeftText(200), "3m 20s");
}

TEST(ProgressLines, ABarOnATerminalAndAPlainLineElsewhere) {
  LogicalDriveStatus s;
  s.operation = RunningOperation::kRebuild;
  s.progress = 25;
  s.secondsRemaining = 190;
  // The bar has 20 cells of 5 % each, so 25 % fills five.
  EXPECT_EQ(ProgressLine("Logical Drive#0", s, 190, true),
            "Logical Drive#0  rebuild  [#####...............]  25%  time left 3m 10s");
  // The time comes from the third argument: the status still holds 190 s here, yet the line must
  // say unknown.
  EXPECT_EQ(ProgressLine("Logical Drive#0", s, std::nullopt, false),
            "Logical Drive#0: rebuild 25%, time left unknown");
}

}  // namespace
}  // namespace orvik
