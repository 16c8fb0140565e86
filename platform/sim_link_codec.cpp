/*
 * Turns requests and replies into frame bodies and back, and moves frames over a stream socket.
 * Encoding appends to a growing byte vector; decoding a request walks a cursor that must end
 * exactly at the body's end. A reply is first decoded as a view into the received body, and the
 * owning form is copied from that view. Ioctl traffic can also go in pieces, with a head built or
 * checked apart from the buffer, which then needs no copy.
 */
#include "platform/sim_link_codec.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvik::simlink {
namespace {

class Out {
 public:
  void U8(uint8_t v) { b_.push_back(v); }
  void U32(uint32_t v) {
    size_t at = b_.size();
    b_.resize(at + 4);
    StoreU32(b_.data() + at, v);
  }
  void U64(uint64_t v) {
    size_t at = b_.size();
    b_.resize(at + 8);
    StoreU64(b_.data() + at, v);
  }
  void Raw(const void* p, size_t n) {
    const uint8_t* s = static_cast<const uint8_t*>(p);
    b_.insert(b_.end(), s, s + n);
  }
  void Blob(const void* p, size_t n) {
    U32(uint32_t(n));
    Raw(p, n);
  }
  Bytes take() { return std::move(b_); }

 private:
  Bytes b_;
};

// A cursor over a received body. Reads check what is left before touching the bytes, so a short
// body fails instead of running past the end.
class In {
 public:
  explicit In(std::span<const uint8_t> b) : b_(b) {}
  bool U8(uint8_t& v) {
    if (left() < 1) return false;
    v = b_[at_++];
    return true;
  }
  bool U32(uint32_t& v) {
    if (left() < 4) return false;
    v = LoadU32(b_.data() + at_);
    at_ += 4;
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u;
    if (!U32(u)) return false;
    v = int32_t(u);
    return true;
  }
  bool U64(uint64_t& v) {
    if (left() < 8) return false;
    v = LoadU64(b_.data() + at_);
    at_ += 8;
    return true;
  }
  bool View(std::span<const uint8_t>& out) {
    uint32_t n;
    // left() is taken after U32 has moved past the length, so n is compared with the bytes that
    // follow it, with no sum that could overflow.
    if (!U32(n) || left() < n) return false;
    out = b_.subspan(at_, n);
    at_ += n;
    return true;
  }
  bool Blob(Bytes& out) {
    std::span<const uint8_t> v;
    if (!View(v)) return false;
    out.assign(v.begin(), v.end());
    return true;
  }
  bool Text(std::string_view& out) {
    std::span<const uint8_t> v;
    if (!View(v)) return false;
    out = std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
    return true;
  }
  bool Text(std::string& out) {
    std::string_view v;
    if (!Text(v)) return false;
    out.assign(v);
    return true;
  }
  bool done() const { return at_ == b_.size(); }

 private:
  size_t left() const { return b_.size() - at_; }
  std::span<const uint8_t> b_;
  size_t at_ = 0;
};

}  // namespace

Bytes EncodeRequest(const Request& r) {
  Out o;
  o.U8(uint8_t(r.op));
  switch (r.op) {
    case Op::kOpen:
      o.U32(uint32_t(r.flags));
      o.Blob(r.path.data(), r.path.size());
      break;
    case Op::kIoctl: {
      // The shared head keeps this body the same as a frame sent in parts; 16 of its 21 bytes are
      // used here: handle, request code and buffer size.
      const auto head = IoctlFrameHead(r.handle, r.ioctlRequest, uint32_t(r.buffer.size()));
      // Past the frame length and the operation byte already written.
      o.Raw(head.data() + 5, head.size() - 5);
      o.Raw(r.buffer.data(), r.buffer.size());
      break;
    }
    case Op::kClose:
      o.U32(uint32_t(r.handle));
      break;
    case Op::kControl:
      o.U32(uint32_t(r.args.size()));
      for (const auto& a : r.args) o.Blob(a.data(), a.size());
      break;
  }
  return o.take();
}

std::optional<Request> DecodeRequest(const Bytes& body) {
  In in(body);
  Request r;
  uint8_t op;
  if (!in.U8(op)) return std::nullopt;
  r.op = Op(op);
  // Stays false for an operation byte that no case handles, so such a request is refused.
  bool ok = false;
  switch (r.op) {
    case Op::kOpen:
      ok = in.I32(r.flags) && in.Text(r.path);
      break;
    case Op::kIoctl:
      ok = in.I32(r.handle) && in.U64(r.ioctlRequest) && in.Blob(r.buffer);
      break;
    case Op::kClose:
      ok = in.I32(r.handle);
      break;
    case Op::kControl: {
      uint32_t n;
      // The count is bounded before the loop, which also stops at the first argument that does not
      // fit.
      ok = in.U32(n) && n <= 1024;
      for (uint32_t i = 0; ok && i < n; ++i) {
        std::string a;
        ok = in.Text(a);
        r.args.push_back(std::move(a));
      }
      break;
    }
  }
  // Bytes left over after the last field refuse the request too.
  if (!ok || !in.done()) return std::nullopt;
  return r;
}

Bytes EncodeReply(const Reply& r) {
  Out o;
  o.U32(uint32_t(r.result));
  o.U32(uint32_t(r.error));
  o.Blob(r.buffer.data(), r.buffer.size());
  o.Blob(r.text.data(), r.text.size());
  return o.take();
}

// The frame length leaves out its own 4 bytes but includes the 4 of the text length, so the
// smallest reply has length 16, the head's size. A 10-byte buffer with 3 bytes of text gives 12 +
// 10 + 4 + 3 = 29, and the buffer may take at most 29 - 16 = 13. The minimum is tested first, so
// that subtraction cannot wrap.
std::optional<ReplyFrameHead> DecodeReplyFrameHead(
    std::span<const uint8_t, kReplyFrameHeadSize> head) {
  ReplyFrameHead h;
  h.frameLength = LoadU32(head.data());
  h.result = int32_t(LoadU32(head.data() + 4));
  h.error = int32_t(LoadU32(head.data() + 8));
  h.bufferSize = LoadU32(head.data() + 12);
  // Room for the buffer and the text length after it.
  if (h.frameLength > kMaxFrame || h.frameLength < kReplyFrameHeadSize ||
      h.bufferSize > h.frameLength - kReplyFrameHeadSize)
    return std::nullopt;
  return h;
}

// The text must fill the tail exactly: a 7-byte tail has to announce 3 bytes of text.
bool ReplyTailFits(std::span<const uint8_t> tail) {
  return tail.size() >= 4 && LoadU32(tail.data()) == tail.size() - 4;
}

std::optional<ReplyView> DecodeReplyView(std::span<const uint8_t> body) {
  constexpr size_t kAfterLength = kReplyFrameHeadSize - 4;
  if (body.size() < kAfterLength || body.size() > kMaxFrame) return std::nullopt;
  // The length is put back in front of the body's first 12 bytes, so both ways of receiving a
  // reply pass the same size checks.
  std::array<uint8_t, kReplyFrameHeadSize> head;
  StoreU32(head.data(), uint32_t(body.size()));
  std::memcpy(head.data() + 4, body.data(), kAfterLength);
  const std::optional<ReplyFrameHead> h = DecodeReplyFrameHead(head);
  if (!h) return std::nullopt;
  const std::span<const uint8_t> tail = body.subspan(kAfterLength + h->bufferSize);
  if (!ReplyTailFits(tail)) return std::nullopt;
  ReplyView r;
  r.result = h->result;
  r.error = h->error;
  r.buffer = body.subspan(kAfterLength, h->bufferSize);
  r.text = std::string_view(reinterpret_cast<const char*>(tail.data()) + 4, tail.size() - 4);
  return r;
}

std::optional<Reply> DecodeReply(const Bytes& body) {
  std::optional<ReplyView> v = DecodeReplyView(body);
  if (!v) return std::nullopt;
  Reply r;
  r.result = v->result;
  r.error = v->error;
  r.buffer.assign(v->buffer.begin(), v->buffer.end());
  r.text.assign(v->text);
  return r;
}

std::array<uint8_t, kIoctlFrameHeadSize> IoctlFrameHead(int32_t handle, uint64_t request,
                                                        uint32_t bufferSize) {
  std::array<uint8_t, kIoctlFrameHeadSize> h{};
  // The length does not count its own 4 bytes: an 8-byte buffer gives 21 - 4 + 8 = 25.
  StoreU32(h.data(), uint32_t(kIoctlFrameHeadSize - 4 + bufferSize));
  h[4] = uint8_t(Op::kIoctl);
  StoreU32(h.data() + 5, uint32_t(handle));
  StoreU64(h.data() + 9, request);
  StoreU32(h.data() + 17, bufferSize);
  return h;
}

namespace {
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}
bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // End of stream (0) sets no errno, while an expired receive timeout leaves EAGAIN; a caller
    // that tells them apart must clear errno first.
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}
}  // namespace

ssize_t SendParts(int fd, std::span<const uint8_t> head, std::span<const uint8_t> data, int flags) {
  iovec parts[2] = {{const_cast<uint8_t*>(head.data()), head.size()},
                    {const_cast<uint8_t*>(data.data()), data.size()}};
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = 2;
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &m, flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

bool SendAll(int fd, std::span<const uint8_t> data) {
  return WriteAll(fd, data.data(), data.size());
}
bool RecvAll(int fd, uint8_t* p, size_t n) { return ReadAll(fd, p, n); }

bool WriteFrame(int fd, const Bytes& body) {
  if (body.size() > kMaxFrame) return false;
  uint8_t len[4];
  StoreU32(len, uint32_t(body.size()));
  const ssize_t sent = SendParts(fd, len, body, 0);
  if (sent <= 0) return false;
  // A short send (a full socket buffer) goes on byte-wise from where it stopped.
  size_t done = size_t(sent);
  if (done < sizeof len && !WriteAll(fd, len + done, sizeof len - done)) return false;
  // If 10 bytes went out, 4 were the length and the body goes on at byte 6; if only 2 did, the
  // length is finished above and the body starts at 0.
  const size_t bodyDone = done > sizeof len ? done - sizeof len : 0;
  return WriteAll(fd, body.data() + bodyDone, body.size() - bodyDone);
}

bool ReadFrame(int fd, Bytes& body) {
  uint8_t len[4];
  if (!ReadAll(fd, len, 4)) return false;
  uint32_t n = LoadU32(len);
  // Checked before the resize, so a bad length cannot cause a huge allocation. The body stays
  // unread, so the stream is out of step afterwards.
  if (n > kMaxFrame) return false;
  body.resize(n);
  return ReadAll(fd, body.data(), n);
}

namespace {
constexpr size_t kReadChunk = 64 * 1024;
}

bool FrameReader::Fill(size_t want) {
  if (end_ - start_ >= want) return true;
  if (start_ > 0) {
    // Unread bytes move to the front, so the buffer never grows past one frame.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // At least 64 KiB, so one recv can bring several small frames. Growing may move the storage,
  // which ends the life of earlier views.
  if (buffer_.size() < std::max(want, kReadChunk)) buffer_.resize(std::max(want, kReadChunk));
  while (end_ < want) {
    ssize_t r = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    end_ += size_t(r);
  }
  return true;
}

bool FrameReader::Next(std::span<const uint8_t>& body) {
  if (!Fill(4)) return false;
  const uint32_t n = LoadU32(buffer_.data() + start_);
  // The length is only looked at until the whole frame is buffered. This Fill may shift or
  // reallocate the bytes, so the view is formed after it.
  if (n > kMaxFrame || !Fill(4 + size_t(n))) return false;
  body = std::span<const uint8_t>(buffer_.data() + start_ + 4, n);
  start_ += 4 + n;
  // Emptied now, refilled from the front by the next call: the view stays valid until then.
  if (start_ == end_) start_ = end_ = 0;
  return true;
}

bool FrameReader::Read(Bytes& body) {
  std::span<const uint8_t> v;
  if (!Next(v)) return false;
  body.assign(v.begin(), v.end());
  return true;
}

int ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal size is refused too, because the copy below needs room for the terminating NUL.
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
    // close may overwrite errno, and the caller needs the one from connect.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace orvik::simlink
