/*
 * Runs an ioctl on a private copy of the caller's buffer, filled before the call and copied back
 * after it.
 */
#include "platform/driver_device.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvik {

DeviceIoctlResult DriverDevice::IoctlFor(int handle, unsigned long request, CallerBuffer& buffer) {
  std::vector<uint8_t> copy(buffer.size());
  if (!buffer.Use([&](std::span<uint8_t> b) {
        if (!b.empty()) std::memcpy(copy.data(), b.data(), b.size());
      }))
    return {-1, ETIMEDOUT};
  DeviceIoctlResult r = Ioctl(handle, request, copy.data(), copy.size());
  // If the caller has given up meanwhile, the answer is dropped here.
  buffer.Use([&](std::span<uint8_t> b) {
    if (!b.empty()) std::memcpy(b.data(), copy.data(), b.size());
  });
  return r;
}

}  // namespace orvik
