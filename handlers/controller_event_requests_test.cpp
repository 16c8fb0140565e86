// Group 6: driver information and the cached controller event log.
#include <gtest/gtest.h>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

using test::Bin;
using test::Fail;
using test::Ip;
using test::Ok;
using test::Text;
using test::Word;

class ControllerEventRequestsTest : public ::testing::Test {
 protected:
  test::Answer Ask(int32_t code, std::initializer_list<int32_t> words = {}) {
    return w.Ask(w.groups.controllerEvents, code, words);
  }
  // Entries with sequence numbers 1, 2, 3, oldest first.
  void FillCache() {
    for (uint8_t seq = 1; seq <= 3; ++seq) {
      EventEntry e{};
      e[0] = seq;
      e[4] = 7;
      e[6] = seq;
      e[15] = 0xA0 + seq;
      // Asked for again in each round, so that every entry goes in behind the one inserted before
      // it.
      EventNodeId after = w.cache.NewestNode();
      ASSERT_EQ(w.cache.InsertEventEntry(after, e), kEventInserted);
    }
  }
  // The same 16 bytes FillCache stores for `seq`, so a reply can be compared whole.
  static Bytes Entry(uint8_t seq) {
    Bytes b(16, 0);
    b[0] = seq;
    b[4] = 7;
    b[6] = seq;
    b[15] = 0xA0 + seq;
    return b;
  }

  test::HandlerWorld w;
};

TEST_F(ControllerEventRequestsTest, WithoutDriverInformationBlock) {
  // The cache is filled so that the refusals below come from the absent block and not from an
  // empty log.
  FillCache();
  EXPECT_EQ(Ask(GET_DRIVER_INFO_VERSION_TEXT), Ip());
  EXPECT_EQ(Ask(GET_DRIVER_INFO_FEATURES), Ip());
  // The refusal comes before the handler, so the driver is never called.
  EXPECT_TRUE(w.CallsDuring([&] { EXPECT_EQ(Ask(CLEAR_CONTROLLER_EVENT_LOG), Ip()); }).empty());
  EXPECT_EQ(Ask(GET_CONTROLLER_EVENT_COUNT), Ip());
  // Resetting does not ask for the block.
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(RESET_CONTROLLER_EVENT_LOG), Ok()); }),
            std::vector<std::string>{"ResetEventLog"});
  w.backend->results["ResetEventLog"] = -1;
  EXPECT_EQ(Ask(RESET_CONTROLLER_EVENT_LOG), Fail());
}

TEST_F(ControllerEventRequestsTest, WithDriverInformationBlock) {
  w.backend->info = DriverInfo{2, 1, 0x00010001};
  // Fetches the block through the facade before the requests that depend on it.
  ASSERT_TRUE(w.facade.GetDriverInfo());
  FillCache();
  EXPECT_EQ(Ask(GET_DRIVER_INFO_VERSION_TEXT), Text("2.1"));
  EXPECT_EQ(Ask(GET_DRIVER_INFO_FEATURES), Word(0x00010001));
  EXPECT_EQ(Ask(CLEAR_CONTROLLER_EVENT_LOG), Ok());
  w.backend->results["ClearEventLog"] = -1;
  EXPECT_EQ(Ask(CLEAR_CONTROLLER_EVENT_LOG), Fail());
  // Still 3 after a successful clear: the request goes to the driver and leaves the cached entries
  // alone.
  EXPECT_EQ(Ask(GET_CONTROLLER_EVENT_COUNT), Word(3));
}

// Index 0 is the newest entry, number 3, and index 2 the oldest, number 1. No information block is
// set up, as reading events needs only the parameter.
TEST_F(ControllerEventRequestsTest, EventsCountFromTheNewest) {
  FillCache();
  EXPECT_EQ(Ask(GET_CONTROLLER_EVENT, {0}), Bin(Entry(3)));
  EXPECT_EQ(Ask(GET_CONTROLLER_EVENT, {2}), Bin(Entry(1)));
  EXPECT_EQ(Ask(GET_CONTROLLER_EVENT, {3}), Ip());
  // Without a parameter the lookup refuses the request before the handler runs.
  EXPECT_EQ(Ask(GET_CONTROLLER_EVENT, {}), Ip());
  // A negative index is below the count, so it gets past that check and ends as a failure instead.
  EXPECT_EQ(Ask(GET_CONTROLLER_EVENT, {-5}), Fail());
}

}  // namespace
}  // namespace orvik
