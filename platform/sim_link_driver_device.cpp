#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/driver_device.h"
#include "platform/sim_link_codec.h"

namespace orvik {
namespace {

// One connection to the simulator with its read buffer.
struct Link {
  explicit Link(int fd) : reader(fd) {}
  ~Link() { ::close(reader.fd()); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  simlink::FrameReader reader;
};

// Each call borrows an idle connection (or opens one), so concurrent
// threads never interleave frames on one socket. Handles belong to the
// simulator, not to a connection.
class SimLinkDriverDevice final : public DriverDevice {
 public:
  SimLinkDriverDevice(std::string socketPath, std::chrono::milliseconds deadline)
      : socketPath_(std::move(socketPath)), deadline_(deadline) {}

  DeviceOpenResult Open(const std::string& path, int flags) override {
    simlink::Request r;
    r.op = simlink::Op::kOpen;
    r.flags = flags;
    r.path = path;
    simlink::Reply reply;
    // No simulator listening is no driver; one that does not answer is
    // a driver that hangs.
    if (int e = Call(r, reply); e != 0) return {-1, e == ETIMEDOUT ? ETIMEDOUT : ENOENT};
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
  // broke mid-call: the driver is gone, not refusing; ETIMEDOUT when it did
  // not answer within the deadline. That connection is dropped with its
  // late reply, which is never read as the answer to another request.
  int Call(const simlink::Request& r, simlink::Reply& reply) {
    std::unique_ptr<Link> link = Borrow();
    if (!link) return ENOTCONN;
    Bytes body;
    errno = 0;
    bool ok = simlink::WriteFrame(link->reader.fd(), simlink::EncodeRequest(r)) &&
              link->reader.Read(body);
    const bool late = !ok && (errno == EAGAIN || errno == EWOULDBLOCK);
    std::optional<simlink::Reply> decoded;
    if (ok) decoded = simlink::DecodeReply(body);
    if (late) return ETIMEDOUT;
    // A connection that failed mid-frame is out of step: it is dropped. The
    // idle links lead to the same peer, which has most likely gone: a
    // simulator started again must not meet them first.
    if (!decoded) {
      DropIdle();
      return ENOTCONN;
    }
    reply = std::move(*decoded);
    Return(std::move(link));
    return 0;
  }
  void DropIdle() {
    std::vector<std::unique_ptr<Link>> idle;
    {
      std::lock_guard<std::mutex> l(mu_);
      idle.swap(idle_);
    }
  }
  std::unique_ptr<Link> Borrow() {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<Link> link = std::move(idle_.back());
        idle_.pop_back();
        return link;
      }
    }
    int fd = simlink::ConnectUnix(socketPath_);
    if (fd < 0) return nullptr;
    if (deadline_.count() > 0) {
      timeval tv{};
      tv.tv_sec = time_t(deadline_.count() / 1000);
      tv.tv_usec = suseconds_t(deadline_.count() % 1000 * 1000);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    return std::make_unique<Link>(fd);
  }
  void Return(std::unique_ptr<Link> link) {
    std::lock_guard<std::mutex> l(mu_);
    idle_.push_back(std::move(link));
  }

  std::string socketPath_;
  std::chrono::milliseconds deadline_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Link>> idle_;
};

}  // namespace

std::unique_ptr<DriverDevice> MakeSimLinkDriverDevice(std::string socketPath,
                                                      std::chrono::milliseconds deadline) {
  return std::make_unique<SimLinkDriverDevice>(std::move(socketPath), deadline);
}

}  // namespace orvik
