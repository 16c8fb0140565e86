#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
  Bytes rest;  // what a send left for later
};

// A caller's buffer that stays while the call lasts.
class HeldBuffer final : public CallerBuffer {
 public:
  explicit HeldBuffer(std::span<uint8_t> b) : b_(b) {}
  size_t size() const override { return b_.size(); }

 private:
  bool UseWith(void (*f)(void*, std::span<uint8_t>), void* context) override {
    f(context, b_);
    return true;
  }
  std::span<uint8_t> b_;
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
    simlink::ReplyView reply;
    // No simulator listening is no driver; one that does not answer is
    // a driver that hangs.
    if (int e = Call(r, reply); e != 0) return {-1, e == ETIMEDOUT ? ETIMEDOUT : ENOENT};
    if (reply.result < 0) return {-1, reply.error ? reply.error : EIO};
    return {reply.result, 0};
  }

  DeviceIoctlResult Ioctl(int handle, unsigned long request, uint8_t* buffer,
                          size_t length) override {
    HeldBuffer held(std::span<uint8_t>(buffer, length));
    return IoctlFor(handle, request, held);
  }

  // The request's buffer is sent from where it lies and the answer lands in
  // it: what the kernel did not take at once is kept by the link, so the
  // buffer is never touched while the link waits.
  DeviceIoctlResult IoctlFor(int handle, unsigned long request, CallerBuffer& buffer) override {
    const auto head = simlink::IoctlFrameHead(handle, request, uint32_t(buffer.size()));
    auto send = [&](Link& link) {
      link.rest.clear();
      bool failed = false;
      const bool present = buffer.Use([&](std::span<uint8_t> b) {
        const ssize_t sent = simlink::SendParts(link.reader.fd(), head, b, MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          failed = true;
          return;
        }
        const size_t done = sent > 0 ? size_t(sent) : 0;
        if (done < head.size()) link.rest.assign(head.begin() + long(done), head.end());
        const size_t bodyDone = done > head.size() ? done - head.size() : 0;
        link.rest.insert(link.rest.end(), b.begin() + long(bodyDone), b.end());
      });
      if (!present) {
        errno = EAGAIN;  // the caller's deadline has passed
        return false;
      }
      if (failed) return false;
      errno = 0;
      return link.rest.empty() || simlink::SendAll(link.reader.fd(), link.rest);
    };
    int32_t result = -1, error = 0;
    auto receive = [&](Link& link, bool& valid) {
      if (!link.reader.empty()) {
        // Bytes read ahead: the answer is taken from the reader.
        std::span<const uint8_t> body;
        if (!link.reader.Next(body)) return false;
        std::optional<simlink::ReplyView> r = simlink::DecodeReplyView(body);
        if (!r) return true;
        result = r->result;
        error = r->error;
        buffer.Use([&](std::span<uint8_t> b) {
          const size_t n = std::min(b.size(), r->buffer.size());
          if (n > 0) std::memcpy(b.data(), r->buffer.data(), n);
        });
        valid = true;
        return true;
      }
      return ReceiveInto(link, buffer, result, error, valid);
    };
    if (int e = Exchange(send, receive); e != 0) return {-1, e};
    return {result, result < 0 ? error : 0};
  }

  void Close(int handle) override {
    simlink::Request r;
    r.op = simlink::Op::kClose;
    r.handle = handle;
    simlink::ReplyView reply;
    Call(r, reply);
  }

 private:
  // 0, or ENOTCONN when the simulator could not be reached or the link
  // broke mid-call: the driver is gone, not refusing; ETIMEDOUT when it did
  // not answer within the deadline. That connection is dropped with its
  // late reply, which is never read as the answer to another request.
  int Call(const simlink::Request& r, simlink::ReplyView& reply) {
    const Bytes frame = simlink::EncodeRequest(r);
    auto receive = [&](Link& link, bool& valid) {
      std::span<const uint8_t> body;
      if (!link.reader.Next(body)) return false;
      std::optional<simlink::ReplyView> v = simlink::DecodeReplyView(body);
      if (v) reply = *v;
      valid = v.has_value();
      return true;
    };
    return Exchange([&](Link& link) { return simlink::WriteFrame(link.reader.fd(), frame); },
                    receive);
  }
  // `send` writes the request; `receive` reads the answer, false when the
  // link failed, `valid` false when what came is no answer.
  template <class Send, class Receive>
  int Exchange(Send send, Receive receive) {
    std::unique_ptr<Link> link = Borrow();
    if (!link) return ENOTCONN;
    errno = 0;
    bool valid = false;
    const bool ok = send(*link) && receive(*link, valid);
    const bool late = !ok && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (late) return ETIMEDOUT;
    // A connection that failed mid-frame is out of step: it is dropped. The
    // idle links lead to the same peer, which has most likely gone: a
    // simulator started again must not meet them first.
    if (!ok || !valid) {
      DropIdle();
      return ENOTCONN;
    }
    Return(std::move(link));
    return 0;
  }
  // The answer's buffer received straight into the caller's when it is the
  // size sent (as the simulator answers), in steps that each wait outside
  // the buffer; a caller gone meanwhile has the rest read into the link.
  bool ReceiveInto(Link& link, CallerBuffer& buffer, int32_t& result, int32_t& error, bool& valid) {
    const int fd = link.reader.fd();
    std::array<uint8_t, simlink::kReplyFrameHeadSize> headBytes;
    if (!simlink::RecvAll(fd, headBytes.data(), headBytes.size())) return false;
    const std::optional<simlink::ReplyFrameHead> head = simlink::DecodeReplyFrameHead(headBytes);
    if (!head) return true;
    size_t got = 0;
    const bool direct = head->bufferSize == buffer.size();
    if (direct) {
      while (got < head->bufferSize) {
        if (!WaitReadable(fd)) return false;
        ssize_t r = -1;
        const bool present = buffer.Use([&](std::span<uint8_t> b) {
          r = ::recv(fd, b.data() + got, b.size() - got, MSG_DONTWAIT);
        });
        if (!present) break;
        if (r == 0) {
          errno = ECONNRESET;
          return false;
        }
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        errno = 0;
        if (r > 0) got += size_t(r);
      }
    }
    const size_t bodyLeft = head->bufferSize - got;
    link.rest.resize(bodyLeft + head->tailSize());
    if (!simlink::RecvAll(fd, link.rest.data(), link.rest.size())) return false;
    if (!direct && bodyLeft > 0)
      buffer.Use([&](std::span<uint8_t> b) {
        std::memcpy(b.data(), link.rest.data(), std::min(b.size(), bodyLeft));
      });
    valid = simlink::ReplyTailFits(std::span<const uint8_t>(link.rest).subspan(bodyLeft));
    result = head->result;
    error = head->error;
    return true;
  }
  // Waits for the answer's next bytes up to the link's deadline (errno
  // EAGAIN when it passed, as a receive timing out gives).
  bool WaitReadable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    const int timeout = deadline_.count() > 0 ? int(deadline_.count()) : -1;
    for (;;) {
      const int n = ::poll(&p, 1, timeout);
      if (n > 0) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EAGAIN;
      return false;
    }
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
