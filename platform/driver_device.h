// The driver's devices: open, ioctl, close. One implementation calls the
// kernel, the other forwards each call to the simulated controller. All
// methods are safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/paths.h"

namespace orvik {

struct DeviceOpenResult {
  int handle = -1;  // >= 0 on success
  int error = 0;    // errno when handle < 0
};

struct DeviceIoctlResult {
  int result = -1;  // the ioctl's return value
  int error = 0;    // errno when result < 0
};

// The buffer of an ioctl whose caller may stop waiting for it. A device
// reaches it only through Use, and only for short work that does not wait
// (copying in or out, a send that does not block); once the caller has gone,
// Use returns false without running `f`, so a late answer is dropped.
class CallerBuffer {
 public:
  virtual size_t size() const = 0;
  template <class F>
  bool Use(F&& f) {
    auto* fp = &f;
    return UseWith([](void* c, std::span<uint8_t> b) { (*static_cast<decltype(fp)>(c))(b); }, fp);
  }

 protected:
  ~CallerBuffer() = default;
  virtual bool UseWith(void (*f)(void*, std::span<uint8_t>), void* context) = 0;
};

class DriverDevice {
 public:
  virtual ~DriverDevice() = default;
  // `path` is the daemon's name of the node ("/dev/quoridedev", "/dev/sda");
  // the implementation maps it where needed. `flags` are open(2) flags.
  virtual DeviceOpenResult Open(const std::string& path, int flags) = 0;
  // The buffer is read and written in place, `length` bytes of it.
  virtual DeviceIoctlResult Ioctl(int handle, unsigned long request, uint8_t* buffer,
                                  size_t length) = 0;
  virtual void Close(int handle) = 0;
  // The ioctl on a buffer its caller may leave behind. By default it runs on
  // a copy (a kernel ioctl may write its buffer until it returns).
  virtual DeviceIoctlResult IoctlFor(int handle, unsigned long request, CallerBuffer& buffer);
};

std::unique_ptr<DriverDevice> MakeKernelDriverDevice(Paths paths);
// Forwards to the simulator listening on the Unix socket `socketPath`. A
// missing socket makes every open fail with ENOENT (no driver); an ioctl
// that cannot reach the simulator, or whose link breaks, fails with
// ENOTCONN (the driver has gone); a call not answered within `deadline`
// (0: no limit) fails with ETIMEDOUT and its connection is dropped.
std::unique_ptr<DriverDevice> MakeSimLinkDriverDevice(
    std::string socketPath, std::chrono::milliseconds deadline = std::chrono::milliseconds(0));

}  // namespace orvik
