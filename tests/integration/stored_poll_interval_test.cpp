// A client may store a poll interval the next start rejects; the running
// daemon keeps polling at the longest interval a start accepts, and says so.
#include <gtest/gtest.h>

#include "protocol/function_codes.h"
#include "tests/harness/daemon_fixture.h"
#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

using test::DaemonFixture;
using test::DaemonFixtureOptions;
using test::WaitFor;

TEST(ThroughTheServer, AHugeStoredPollIntervalStillPollsEvery98Seconds) {
  // Declared before the bed: the daemon's thread reads it until the bed stops.
  test::ManualClock clock;
  DaemonFixture bed{DaemonFixtureOptions{.withServer = true, .daemonClock = &clock}};
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));

  Message current;
  ASSERT_EQ(bed.Status(GET_SETTINGS, {}, &current), 0);
  Bytes record(current.payload().begin(), current.payload().end());
  ASSERT_EQ(record.size(), 100u);
  StoreU32(&record[6], 394492488);  // pollInterval
  Message reply;
  ASSERT_EQ(bed.client().Call(bed.client().MakeRawRequest(SET_SETTINGS, record), reply),
            ClientStatus::kOk);
  EXPECT_EQ(reply.header.status, 0);
  // Answered after the iteration of the save, poll cycle included.
  ASSERT_EQ(bed.Status(GET_SETTINGS, {}, &current), 0);
  EXPECT_EQ(LoadU32(current.data.data() + 6), 394492488u) << "the record keeps what was stored";
  EXPECT_TRUE(bed.HasSyslogLine(
      "4 Poll interval 394492488 is outside 1 to 98 seconds: polls run every 98 seconds, and "
      "the next start will reject the settings file"));

  ASSERT_TRUE(bed.Ctl({"drive-state", "0", "1", "2"}).first);
  clock.Advance(std::chrono::milliseconds(97000));
  ASSERT_EQ(bed.Status(GET_SETTINGS, {}, &current), 0);  // wakes the loop: no poll yet
  ASSERT_EQ(bed.Status(GET_SETTINGS, {}, &current), 0);
  EXPECT_FALSE(bed.HasSyslogLine("4 Logical Drive#0 is degraded"));
  clock.Advance(std::chrono::milliseconds(1000));
  ASSERT_EQ(bed.Status(GET_SETTINGS, {}, &current), 0);
  EXPECT_TRUE(WaitFor([&] { return bed.HasSyslogLine("4 Logical Drive#0 is degraded"); }))
      << "the poll 98 s after the last one notices the failed drive";
}

}  // namespace
}  // namespace orvik
