#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/driver_device.h"
#include "platform/sim_link_codec.h"

namespace orvik {
namespace {

// Each call borrows an idle connection (or opens one), so concurrent
// threads never interleave frames on one socket. Handles belong to the
// simulator, not to a connection.
class SimLinkDriverDevice final : public DriverDevice {
 public:
  explicit SimLinkDriverDevice(std::string socketPath) : socketPath_(std::move(socketPath)) {}
  ~SimLinkDriverDevice() override {
    for (int fd : idle_) ::close(fd);
  }

  DeviceOpenResult Open(const std::string& path, int flags) override {
    simlink::Request r;
    r.op = simlink::Op::kOpen;
    r.flags = flags;
    r.path = path;
    simlink::Reply reply;
    // No simulator listening is no driver.
    if (Call(r, reply) != 0) return {-1, ENOENT};
    if (reply.result < 0) return {-1, reply.error ? reply.error : EIO};
    return {reply.result, 0};
  }

  DeviceIoctlResult Ioctl(int handle, unsigned long request, uint8_t* buffer,
                          size_t length) override {
    simlink::Request r;
    r.op = simlink::Op::kIoctl;
    r.handle = handle;
    r.ioctlRequest = request;
    r.buffer.assign(buffer, buffer + length);
    simlink::Reply reply;
    if (int e = Call(r, reply); e != 0) return {-1, e};
    std::memcpy(buffer, reply.buffer.data(), std::min(length, reply.buffer.size()));
    return {reply.result, reply.result < 0 ? reply.error : 0};
  }

  void Close(int handle) override {
    simlink::Request r;
    r.op = simlink::Op::kClose;
    r.handle = handle;
    simlink::Reply reply;
    Call(r, reply);
  }

 private:
  // 0, or ENOTCONN when the simulator could not be reached or the link
  // broke mid-call: the driver is gone, not refusing.
  int Call(const simlink::Request& r, simlink::Reply& reply) {
    int fd = Borrow();
    if (fd < 0) return ENOTCONN;
    Bytes body;
    bool ok = simlink::WriteFrame(fd, simlink::EncodeRequest(r)) && simlink::ReadFrame(fd, body);
    std::optional<simlink::Reply> decoded;
    if (ok) decoded = simlink::DecodeReply(body);
    if (!decoded) {
      ::close(fd);
      // The idle links lead to the same peer, which has most likely gone:
      // a simulator started again must not meet them first.
      DropIdle();
      return ENOTCONN;
    }
    reply = std::move(*decoded);
    Return(fd);
    return 0;
  }
  void DropIdle() {
    std::vector<int> idle;
    {
      std::lock_guard<std::mutex> l(mu_);
      idle.swap(idle_);
    }
    for (int fd : idle) ::close(fd);
  }
  int Borrow() {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!idle_.empty()) {
        int fd = idle_.back();
        idle_.pop_back();
        return fd;
      }
    }
    return simlink::ConnectUnix(socketPath_);
  }
  void Return(int fd) {
    std::lock_guard<std::mutex> l(mu_);
    idle_.push_back(fd);
  }

  std::string socketPath_;
  std::mutex mu_;
  std::vector<int> idle_;
};

}  // namespace

std::unique_ptr<DriverDevice> MakeSimLinkDriverDevice(std::string socketPath) {
  return std::make_unique<SimLinkDriverDevice>(std::move(socketPath));
}

}  // namespace orvik
