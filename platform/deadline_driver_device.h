// The driver's devices behind a deadline: every open, ioctl and close is
// handed to one driver thread, and its caller waits at most the request's
// deadline for the answer. A call that misses it fails with ETIMEDOUT (the
// thread may stay stuck in the kernel: nothing can free it), and so does
// every later call at once, without waiting, until the driver has shown it
// answers again: the stuck call came back, and an open of the node last
// opened was answered, tried by the driver thread about once a second.
// So a driver that stops answering costs its callers one deadline, not one
// per request.
//
// The driver thread reaches a caller's buffer only while the caller waits
// (CallerBuffer): a caller that gave up never has its buffer written late.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "platform/driver_device.h"

namespace orvik {

// The deadline of one ioctl, chosen by whoever knows the request layout.
using DeadlineRule = std::function<std::chrono::milliseconds(
    unsigned long request, std::span<const uint8_t> buffer, std::chrono::milliseconds standard)>;

class DeadlineDriverDevice final : public DriverDevice {
 public:
  DeadlineDriverDevice(std::unique_ptr<DriverDevice> inner, std::chrono::milliseconds deadline);
  ~DeadlineDriverDevice() override;
  DeadlineDriverDevice(const DeadlineDriverDevice&) = delete;
  DeadlineDriverDevice& operator=(const DeadlineDriverDevice&) = delete;

  DeviceOpenResult Open(const std::string& path, int flags) override;
  DeviceIoctlResult Ioctl(int handle, unsigned long request, uint8_t* buffer,
                          size_t length) override;
  void Close(int handle) override;

  // Wiring, before any call: requests slow by nature get longer.
  void SetRule(DeadlineRule rule) { rule_ = std::move(rule); }
  std::chrono::milliseconds deadline() const { return deadline_; }
  // The deadline of the latest call that missed it (0 before any).
  std::chrono::milliseconds missedDeadline() const;
  // A call missed its deadline and the driver has not answered since.
  bool stalled() const;

 private:
  struct Core;
  // The driver thread may outlive the object (stuck in the kernel at exit):
  // what it uses is shared with it.
  std::shared_ptr<Core> core_;
  DeadlineRule rule_;
  std::chrono::milliseconds deadline_;
  std::thread thread_;
};

}  // namespace orvik
