// Group 9: the daemon's own health.
#include <gtest/gtest.h>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

TEST(DaemonHealthRequests, DriverHealthTellsWhetherAndSinceWhenTheDriverIsSilent) {
  test::HandlerWorld w;
  EXPECT_EQ(w.Ask(w.groups.health, GET_DRIVER_HEALTH), test::Bin(Bytes(12, 0)));
  w.flags.driverLostSince.store(0x0102030405LL);
  // The time alone would not show in the reply; the flag makes the handler send it.
  w.flags.driverLost.store(true);
  // The stored time has a different value in each of its low bytes, so the order is visible: 05
  // comes first, right after the four bytes of the flag.
  EXPECT_EQ(w.Ask(w.groups.health, GET_DRIVER_HEALTH),
            test::Bin({1, 0, 0, 0, 0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0}));
}

TEST(DaemonHealthRequests, TestAlertIsForRootPeersAndAnswersWithoutAlertCenter) {
  test::HandlerWorld w;
  Message request = test::Request(SEND_TEST_ALERT, {});
  EXPECT_EQ(w.Ask(w.groups.health, request), test::Text("the test alert is for root only", 1));
  // The same request again, now past the root check, so it meets the missing alert center. The
  // first answer shows that the root check comes first.
  request.fromRootPeer = true;
  EXPECT_EQ(w.Ask(w.groups.health, request),
            test::Text("no AlertProgram or AlertMail configured", 1));
  EXPECT_EQ(w.Ask(w.groups.health, GET_TEST_ALERT_RESULT), test::Text("no test alert sent", 1));
}

}  // namespace
}  // namespace orvik
