// The link between the daemon's driver-device seam and the simulated
// controller: one codec for both ends.
//
// Each message travels as a frame on a Unix stream socket: a u32
// little-endian body length, then the body. A request body starts with an
// operation byte:
//   1 open     i32 flags, u32 n, n bytes path
//   2 ioctl    i32 handle, u64 request code, u32 n, n bytes buffer
//   3 close    i32 handle
//   4 control  u32 count, then count times (u32 n, n bytes argument)
// A reply body is: i32 result, i32 errno, u32 n, n bytes buffer (the ioctl
// buffer as the driver left it), u32 m, m bytes text (control output).
// For open, result is the handle or -1 with errno.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace orvik::simlink {

inline constexpr uint32_t kMaxFrame = 16u << 20;

enum class Op : uint8_t { kOpen = 1, kIoctl = 2, kClose = 3, kControl = 4 };

struct Request {
  Op op = Op::kOpen;
  int32_t flags = 0;
  int32_t handle = -1;
  uint64_t ioctlRequest = 0;
  std::string path;
  Bytes buffer;
  std::vector<std::string> args;
};

struct Reply {
  int32_t result = -1;
  int32_t error = 0;
  Bytes buffer;
  std::string text;
};

// A reply read in place: its parts view the body they were decoded from.
struct ReplyView {
  int32_t result = -1;
  int32_t error = 0;
  std::span<const uint8_t> buffer;
  std::string_view text;
};

Bytes EncodeRequest(const Request& r);
std::optional<Request> DecodeRequest(const Bytes& body);
Bytes EncodeReply(const Reply& r);
std::optional<Reply> DecodeReply(const Bytes& body);
std::optional<ReplyView> DecodeReplyView(std::span<const uint8_t> body);

// A reply frame up to its buffer (frame length included), so the buffer can
// be received straight where it belongs; then the tail (text length, text).
inline constexpr size_t kReplyFrameHeadSize = 4 + 4 + 4 + 4;
struct ReplyFrameHead {
  uint32_t frameLength = 0;
  int32_t result = -1;
  int32_t error = 0;
  uint32_t bufferSize = 0;
  // The bytes of the frame after the buffer.
  size_t tailSize() const { return frameLength - (kReplyFrameHeadSize - 4) - bufferSize; }
};
// None when the sizes cannot be a reply's.
std::optional<ReplyFrameHead> DecodeReplyFrameHead(
    std::span<const uint8_t, kReplyFrameHeadSize> head);
bool ReplyTailFits(std::span<const uint8_t> tail);

// An ioctl request frame up to its buffer (frame length included), so the
// buffer itself can be sent from where it lies.
inline constexpr size_t kIoctlFrameHeadSize = 4 + 1 + 4 + 8 + 4;
std::array<uint8_t, kIoctlFrameHeadSize> IoctlFrameHead(int32_t handle, uint64_t request,
                                                        uint32_t bufferSize);
// One sendmsg of head then data with `flags` (MSG_NOSIGNAL added): the bytes
// the kernel took (possibly fewer than offered), or -1 with errno.
ssize_t SendParts(int fd, std::span<const uint8_t> head, std::span<const uint8_t> data, int flags);
// Blocking send of all of `data`; blocking receive of exactly n bytes.
bool SendAll(int fd, std::span<const uint8_t> data);
bool RecvAll(int fd, uint8_t* p, size_t n);

// Blocking frame I/O on a stream socket. false on end of stream, error or a
// frame larger than kMaxFrame. WriteFrame hands length and body to the
// kernel in one call; ReadFrame reads exactly one frame (two calls), for
// one-shot users.
bool WriteFrame(int fd, const Bytes& body);
bool ReadFrame(int fd, Bytes& body);

// Reads frames through a buffer: one call usually brings a whole frame
// (and whatever follows it). Use one reader per socket for its lifetime,
// since bytes it has read ahead live in it.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  bool Read(Bytes& body);
  // The same without a copy: `body` views the reader's buffer until the
  // next call.
  bool Next(std::span<const uint8_t>& body);
  // Nothing read ahead: the socket's next byte is the next frame's first.
  bool empty() const { return start_ == end_; }

 private:
  // At least `want` bytes buffered; false on end of stream or error.
  bool Fill(size_t want);

  int fd_;
  Bytes buffer_;
  size_t start_ = 0;  // first unread byte
  size_t end_ = 0;    // one past the last buffered byte
};

// Connects to the Unix socket at path; -1 with errno set on failure.
int ConnectUnix(const std::string& path);

}  // namespace orvik::simlink
