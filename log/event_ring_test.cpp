/*
 * Checks the ring's window at its edges, the byte order of the record, and a reader running
 * against several posters. The window and thread tests post bodies that carry the event's own
 * number, so whatever comes back for number n can be compared with n itself. The thread test
 * relies on numbers being posted in sequence.
 */
#include "log/event_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

// An event that names its own number in b1..b4.
EventBody Numbered(uint32_t n) {
  EventBody b{};
  b[0] = EVENT_DRIVE_ERRORS;
  b[1] = uint8_t(n);
  b[2] = uint8_t(n >> 8);
  b[3] = uint8_t(n >> 16);
  b[4] = uint8_t(n >> 24);
  return b;
}

uint32_t NumberOf(const OperationEvent& e) {
  // The bytes are widened before the shift; left as int, a top byte of 128 or more would be
  // shifted into the sign bit.
  return uint32_t(e.b(1)) | uint32_t(e.b(2)) << 8 | uint32_t(e.b(3)) << 16 | uint32_t(e.b(4)) << 24;
}

TEST(EventRing, WindowHoldsTheNewest32Events) {
  struct Case {
    uint32_t posted;
    std::vector<uint32_t> valid;
    std::vector<uint32_t> refused;
  };
  // An empty ring, a part-filled one, an exactly full one and one that has wrapped: after 40 posts
  // 9 is the oldest number held and 8 the last one overwritten.
  const Case cases[] = {
      {0, {}, {0, 1, 0xFFFFFFFF}},
      {5, {1, 3, 5}, {0, 6, 0xFFFFFFFF}},
      {32, {1, 32}, {0, 33}},
      {40, {9, 20, 39, 40}, {8, 1, 0, 41, 0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    test::ManualClock clock{1000};
    EventRing ring{clock};
    for (uint32_t n = 1; n <= c.posted; ++n) ring.PostEvent(Numbered(n));
    EXPECT_EQ(ring.eventCounter(), c.posted);
    for (uint32_t n : c.valid) {
      auto e = ring.GetEvent(n);
      ASSERT_TRUE(e) << c.posted << " events, number " << n;
      EXPECT_EQ(NumberOf(*e), n);
      EXPECT_EQ(e->time, 1000u);
    }
    for (uint32_t n : c.refused) EXPECT_FALSE(ring.GetEvent(n)) << c.posted << ": " << n;
  }
  EXPECT_EQ(EventRing::ringSize(), 32u);
}

TEST(EventRing, RecordIsFifteenBytesTimeThenTypeThenB1ToB10) {
  OperationEvent e;
  e.time = 0x6A543210;
  e.body = {EVENT_PHYSICAL_DRIVE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::array<uint8_t, kOperationEventSize> out{};
  EncodeOperationEvent(e, out);
  EXPECT_EQ(out,
            (std::array<uint8_t, 15>{0x10, 0x32, 0x54, 0x6A, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(DecodeOperationEvent(out), e);
}

TEST(EventRing, ReadersNeverSeeASlotDisagreeingWithItsNumber) {
  EventRing ring;
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::thread reader([&] {
    while (!done.load()) {
      uint32_t n = ring.eventCounter();
      if (auto e = ring.GetEvent(n); e && NumberOf(*e) != n) ++mismatches;
      if (n > 31) {
        // n - 31 was the oldest number held when n was read. Posters may have overwritten it
        // since, so an empty answer is not a mismatch.
        auto old = ring.GetEvent(n - 31);
        if (old && NumberOf(*old) != n - 31) ++mismatches;
      }
    }
  });
  std::vector<std::thread> posters;
  std::atomic<uint32_t> next{1};
  std::mutex order;  // numbers must be posted in the order they are taken
  for (int t = 0; t < 3; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Held over both taking the number and posting it. Otherwise one thread could take 7,
        // another post 8 first, and the ring's event 7 would carry 8.
        std::lock_guard<std::mutex> l(order);
        ring.PostEvent(Numbered(next++));
      }
    });
  for (auto& p : posters) p.join();
  // Set after the posters are joined, so the reader is not told to stop while posting goes on.
  done = true;
  reader.join();
  EXPECT_EQ(ring.eventCounter(), 6000u);
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace orvik
