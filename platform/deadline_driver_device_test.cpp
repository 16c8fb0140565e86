#include "platform/deadline_driver_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "tests/harness/harness.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// A driver whose ioctls hang while `hung` is set, as a wedged kernel
// driver does; each ioctl writes 0xAB into the buffer when it returns.
class HangingDevice final : public DriverDevice {
 public:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool hung = false;
    int opens = 0;
  };
  explicit HangingDevice(State& s) : s_(s) {}
  DeviceOpenResult Open(const std::string&, int) override {
    std::lock_guard<std::mutex> l(s_.mu);
    ++s_.opens;
    return {3, 0};
  }
  DeviceIoctlResult Ioctl(int, unsigned long, uint8_t* buffer, size_t length) override {
    std::unique_lock<std::mutex> l(s_.mu);
    s_.cv.wait(l, [&] { return !s_.hung; });
    for (size_t i = 0; i < length; ++i) buffer[i] = 0xAB;
    return {0, 0};
  }
  void Close(int) override {}

 private:
  State& s_;
};

TEST(DeadlineDriverDevice, HungDriverCostsOneDeadlineThenFailsAtOnceUntilItAnswers) {
  HangingDevice::State state;
  DeadlineDriverDevice device(std::make_unique<HangingDevice>(state), 200ms);
  ASSERT_EQ(device.Open("/dev/quoridedev", 2).handle, 3);
  uint8_t buffer[4] = {1, 2, 3, 4};
  ASSERT_EQ(device.Ioctl(3, 1, buffer, 4).result, 0);
  EXPECT_EQ(buffer[0], 0xAB);

  {
    std::lock_guard<std::mutex> l(state.mu);
    state.hung = true;
  }
  uint8_t mine[4] = {1, 2, 3, 4};
  DeviceIoctlResult r = device.Ioctl(3, 1, mine, 4);
  EXPECT_EQ(r.result, -1);
  EXPECT_EQ(r.error, ETIMEDOUT);
  EXPECT_TRUE(device.stalled());
  EXPECT_EQ(device.missedDeadline(), 200ms);
  // No second deadline: the next caller is told at once.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(device.Open("/dev/quoridedev", 2).error, ETIMEDOUT);
  EXPECT_EQ(device.Ioctl(3, 1, buffer, 4).error, ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 150ms);

  {
    std::lock_guard<std::mutex> l(state.mu);
    state.hung = false;
    state.cv.notify_all();
  }
  // The late answer is not the caller's any more: its buffer stays as it was.
  EXPECT_TRUE(test::WaitFor([&] { return !device.stalled(); }, 5000ms));
  EXPECT_EQ(mine[0], 1);
  {
    std::lock_guard<std::mutex> l(state.mu);
    EXPECT_EQ(state.opens, 2) << "the return is shown by an open of the node";
  }
  EXPECT_EQ(device.Ioctl(3, 1, mine, 4).result, 0);
  EXPECT_EQ(mine[0], 0xAB);
}

}  // namespace
}  // namespace orvik
