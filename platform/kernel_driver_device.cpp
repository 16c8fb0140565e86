/*
 * Passes device calls straight to the kernel, with the file descriptor as the handle, and returns
 * errno beside the result of an open or ioctl.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/driver_device.h"

namespace orvik {
namespace {

class KernelDriverDevice final : public DriverDevice {
 public:
  explicit KernelDriverDevice(Paths paths) : paths_(std::move(paths)) {}

  DeviceOpenResult Open(const std::string& path, int flags) override {
    // O_CLOEXEC keeps the descriptor out of programs the daemon starts.
    int fd = ::open(paths_.Map(path).c_str(), flags | O_CLOEXEC);
    if (fd < 0) return {-1, errno};
    return {fd, 0};
  }

  DeviceIoctlResult Ioctl(int handle, unsigned long request, uint8_t* buffer,
                          size_t /*length*/) override {
    // The kernel is given no length: the buffer must be as large as the request code expects.
    int r = ::ioctl(handle, request, buffer);
    return {r, r < 0 ? errno : 0};
  }

  void Close(int handle) override { ::close(handle); }

 private:
  Paths paths_;
};

}  // namespace

std::unique_ptr<DriverDevice> MakeKernelDriverDevice(Paths paths) {
  return std::make_unique<KernelDriverDevice>(std::move(paths));
}

}  // namespace orvik
