/*
 * Feeds the limiter made-up time points for a burst, a summary and a quiet window, and reads the
 * summary back from the system log file.
 */
#include "log/log_limiter.h"

#include <gtest/gtest.h>

#include "tests/harness/harness.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

TEST(LogLimiter, FirstLineThenOneSummaryPerWindowWithTheCount) {
  test::TempRoot root;
  Env env{EnvSettings{root.path(), "", "", "file:" + (root / "syslog")}};
  MessageLog log{env};
  LogLimiter limiter(log, SEVERITY_WARNING, "%llu more probes in the last %lld s");
  const auto t0 = LogLimiter::Clock::time_point{} + 1000s;
  EXPECT_TRUE(limiter.Admit(t0));
  // Milliseconds 1 to 500 lie within the window opened at t0, hence 500 in the summary and, with
  // the two admitted lines, a total of 502.
  for (int i = 1; i <= 500; ++i) EXPECT_FALSE(limiter.Admit(t0 + std::chrono::milliseconds(i)));
  limiter.Flush(t0 + 9s);
  // Still no file: the limiter leaves an admitted line to its caller, and the window has a second
  // to run.
  EXPECT_FALSE(test::FileExists(root / "syslog"));
  limiter.Flush(t0 + 10s);
  // A quiet window after that says nothing, and the next line is a first.
  limiter.Flush(t0 + 20s);
  EXPECT_TRUE(limiter.Admit(t0 + 30s));
  EXPECT_EQ(test::ReadFile(root / "syslog"), "4 500 more probes in the last 10 s\n");
  EXPECT_EQ(limiter.total(), 502u);
}

}  // namespace
}  // namespace orvik
