// Group 8: the event ring's window.
#include <gtest/gtest.h>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"
#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

using test::Bin;
using test::Ip;
using test::Word;

class EventRingRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override { w.ring.SetClock(clock); }
  test::ManualClock clock{0x01020304};
  test::Answer Ask(int32_t code, std::initializer_list<int32_t> words = {}) {
    return w.Ask(w.groups.eventRing, code, words);
  }
  // Event n carries n in b1.
  void Post(int count) {
    for (int i = 0; i < count; ++i) {
      EventBody body{};
      body[0] = EVENT_PHYSICAL_DRIVE;
      body[1] = uint8_t(w.ring.eventCounter() + 1);
      body[10] = 0x5A;
      w.ring.PostEvent(body);
    }
  }
  // Which of `numbers` can be read.
  std::vector<int32_t> Readable(std::initializer_list<int32_t> numbers) {
    std::vector<int32_t> out;
    for (int32_t n : numbers) {
      test::Answer a = Ask(GET_EVENT, {n});
      if (a.status == 0) {
        out.push_back(n);
        EXPECT_EQ(a.data.at(5), uint8_t(n));
      } else {
        EXPECT_EQ(a, Ip());
      }
    }
    return out;
  }

  test::HandlerWorld w;
};

TEST_F(EventRingRequestsTest, SizeAndCounter) {
  EXPECT_EQ(Ask(GET_EVENT_RING_SIZE), Word(32));
  EXPECT_EQ(Ask(GET_EVENT_COUNTER), Word(0));
  Post(3);
  EXPECT_EQ(Ask(GET_EVENT_COUNTER), Word(3));
}

TEST_F(EventRingRequestsTest, WindowAfterZeroFiveAndFortyEvents) {
  EXPECT_TRUE(Readable({-1, 0, 1, 2, 32}).empty());
  // Without a parameter word the request is refused like number 0.
  EXPECT_EQ(Ask(GET_EVENT), Ip());
  Post(5);
  EXPECT_EQ(Readable({0, 1, 5, 6}), (std::vector<int32_t>{1, 5}));
  // Fifteen bytes: four of time, then the eleven body bytes, so body[10] lands at offset 14.
  EXPECT_EQ(Ask(GET_EVENT, {1}),
            Bin({0x04, 0x03, 0x02, 0x01, EVENT_PHYSICAL_DRIVE, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A}));
  Post(35);
  // After 40 events the 32 slots hold 9 to 40, since 40 - 32 = 8 is the last number overwritten;
  // 41 has not been posted yet.
  EXPECT_EQ(Readable({1, 8, 9, 40, 41}), (std::vector<int32_t>{9, 40}));
}

}  // namespace
}  // namespace orvik
