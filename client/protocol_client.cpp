/*
 * Carries framed requests and replies over one non-blocking TCP socket, with a deadline for each
 * operation. A call turns its time-out into a fixed end time, tries the socket first and polls
 * just when that would block. Received bytes collect in pending_ and pass through the frame
 * assembler, so bytes beyond one reply wait there for the next read. Connect must succeed before
 * anything is sent or read; registration is remembered apart from the connection, and Call uses it
 * to recover when the daemon has dropped the client.
 */
#include "client/protocol_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/request_front.h"

namespace orvik {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and not 0, which would end the wait too early. A passed
// deadline gives 0, so poll just looks once. The cap keeps a long time-out within int.
int RemainingMs(Clock::time_point end) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return left <= 0 ? 0 : int(left > (1 << 30) ? (1 << 30) : left);
}

// True means that the socket has something to report, which can also be an error or a hang-up; the
// caller learns which from its next socket call. A signal restarts the wait against the same end
// time, so interruptions do not extend it.
bool WaitFor(int fd, short events, Clock::time_point end) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, RemainingMs(end));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

const char* ClientStatusText(ClientStatus s) {
  switch (s) {
    case ClientStatus::kOk:
      return "ok";
    case ClientStatus::kConnectFailed:
      return "cannot connect to the daemon";
    case ClientStatus::kTimeout:
      return "no answer in time";
    case ClientStatus::kClosed:
      return "the daemon closed the connection";
    case ClientStatus::kIoError:
      return "connection error";
    case ClientStatus::kBadReply:
      return "malformed reply";
    case ClientStatus::kNotConnected:
      return "not connected";
  }
  return "?";
}

// The length is bounded by the payload, so a text that arrives without its NUL is not read past
// its end.
std::string ReplyText(const Message& reply) {
  std::span<const uint8_t> p = reply.payload();
  const char* s = reinterpret_cast<const char*>(p.data());
  return std::string(s, strnlen(s, p.size()));
}

ProtocolClient::ProtocolClient(int32_t handle, const ClientId& clientId)
    : handle_(handle), clientId_(clientId) {}

ProtocolClient::~ProtocolClient() { Close(); }

// Half a frame from the old connection must not be joined to bytes of the next one, so the input
// state goes too. registered_ and nextPacket_ stay, because the registry knows the client by its
// identity and not by its socket.
void ProtocolClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  input_.Reset();
  pending_.clear();
  pendingOffset_ = 0;
}

ClientStatus ProtocolClient::Connect(const std::string& host, uint16_t port, Timeout timeout) {
  Close();
  connectErrno_ = 0;
  // The end time is taken before the name lookup, so time spent there shortens the wait for the
  // connection.
  const auto end = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
    return ClientStatus::kConnectFailed;
  // Copied because the list is freed next. Just the first address found is tried.
  sockaddr_in a = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  a.sin_port = htons(port);

  // With a non-blocking socket, connect returns at once with EINPROGRESS and the wait can be
  // limited. SendBytes relies on the same mode to get EAGAIN.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    connectErrno_ = errno;
    return ClientStatus::kConnectFailed;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) {
      connectErrno_ = errno;
      ::close(fd);
      return ClientStatus::kConnectFailed;
    }
    if (!WaitFor(fd, POLLOUT, end)) {
      ::close(fd);
      return ClientStatus::kTimeout;
    }
    // Writable means that the attempt has ended, not that it succeeded; SO_ERROR holds the
    // outcome.
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) {
      connectErrno_ = error;
      ::close(fd);
      return ClientStatus::kConnectFailed;
    }
  }
  // Small requests go out at once instead of waiting for earlier data to be acknowledged.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  fd_ = fd;
  return ClientStatus::kOk;
}

Message ProtocolClient::MakeRequest(int32_t functionCode, std::initializer_list<int32_t> words) {
  Message m;
  m.header.source = handle_;
  m.header.clientId = clientId_;
  // The number is used up even if the message is never sent.
  m.header.packetNumber = nextPacket_++;
  m.header.functionCode = functionCode;
  size_t n = 0;
  for (int32_t w : words) {
    // Words that no longer fit are dropped, and dataLength counts what was stored: {1, 2} gives 8.
    if (n + 4 > kMaxDataSize) break;
    StoreU32(m.data.data() + n, uint32_t(w));
    n += 4;
  }
  m.header.dataLength = uint32_t(n);
  return m;
}

Message ProtocolClient::MakeRawRequest(int32_t functionCode, std::span<const uint8_t> data) {
  // Called without words to get the header; the data and its length are then filled in here. Data
  // beyond kMaxDataSize is cut off.
  Message m = MakeRequest(functionCode);
  size_t n = data.size() < kMaxDataSize ? data.size() : kMaxDataSize;
  if (n > 0) std::memcpy(m.data.data(), data.data(), n);
  m.header.dataLength = uint32_t(n);
  return m;
}

ClientStatus ProtocolClient::Send(const Message& request, Timeout timeout) {
  encoded_.clear();
  // A message that cannot be encoded is reported as kBadReply before a byte is sent.
  if (!AppendMessage(request, encoded_)) return ClientStatus::kBadReply;
  return SendBytes(encoded_, timeout);
}

// The time-out covers the whole buffer, not each send. After a failure part of the bytes may
// already be out, so the daemon can be left in the middle of a frame.
ClientStatus ProtocolClient::SendBytes(std::span<const uint8_t> bytes, Timeout timeout) {
  if (fd_ < 0) return ClientStatus::kNotConnected;
  const auto end = Clock::now() + timeout;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it, SIGPIPE would end
    // the process by default.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd_, POLLOUT, end)) return ClientStatus::kTimeout;
      continue;
    }
    return (errno == EPIPE || errno == ECONNRESET) ? ClientStatus::kClosed : ClientStatus::kIoError;
  }
  return ClientStatus::kOk;
}

// Appends one chunk to pending_, whose old bytes are dropped once all are consumed. It reads
// before it waits, so data that has already arrived is delivered even when the deadline has
// passed.
ClientStatus ProtocolClient::Fill(Clock::time_point end) {
  if (pendingOffset_ >= pending_.size()) {
    pending_.clear();
    pendingOffset_ = 0;
  }
  uint8_t buffer[16384];
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      pending_.insert(pending_.end(), buffer, buffer + n);
      return ClientStatus::kOk;
    }
    if (n == 0) return ClientStatus::kClosed;
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return ClientStatus::kClosed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ClientStatus::kIoError;
    if (!WaitFor(fd_, POLLIN, end)) return ClientStatus::kTimeout;
  }
}

// If two replies arrive in one chunk, the first call returns the first and the next call finds the
// second in pending_ without reading the socket. After a time-out, the part of a frame received so
// far is kept and a later call continues with it.
ClientStatus ProtocolClient::ReadReply(Message& reply, Timeout timeout) {
  if (fd_ < 0) return ClientStatus::kNotConnected;
  const auto end = Clock::now() + timeout;
  for (;;) {
    if (pendingOffset_ < pending_.size()) {
      auto step = input_.Feed(pending_.data() + pendingOffset_, pending_.size() - pendingOffset_);
      pendingOffset_ += step.consumed;
      if (step.event == FrameAssembler::Event::kComplete) {
        reply = input_.message();
        return ClientStatus::kOk;
      }
      if (step.event == FrameAssembler::Event::kOversize) return ClientStatus::kBadReply;
    }
    ClientStatus s = Fill(end);
    if (s != ClientStatus::kOk) return s;
  }
}

ClientStatus ProtocolClient::ReadUntilClosed(std::string& out, Timeout timeout) {
  if (fd_ < 0) return ClientStatus::kNotConnected;
  const auto end = Clock::now() + timeout;
  for (;;) {
    out.append(reinterpret_cast<const char*>(pending_.data()) + pendingOffset_,
               pending_.size() - pendingOffset_);
    pending_.clear();
    pendingOffset_ = 0;
    ClientStatus s = Fill(end);
    // The close is the expected end here, so it becomes kOk. On other failures, out keeps what had
    // arrived.
    if (s == ClientStatus::kClosed) return ClientStatus::kOk;
    if (s != ClientStatus::kOk) return s;
  }
}

// The next framed message is taken as the reply, without comparing packet numbers, so earlier
// replies must have been read first. All steps, including a repeated registration, share one
// deadline.
ClientStatus ProtocolClient::Call(const Message& request, Message& reply, Timeout timeout) {
  const auto end = Clock::now() + timeout;
  auto left = [&] { return std::chrono::duration_cast<Timeout>(end - Clock::now()); };
  ClientStatus s = Send(request, timeout);
  if (s == ClientStatus::kOk) s = ReadReply(reply, left());
  // A full registry drops its least recently used client: register again,
  // once, and repeat the request.
  const int32_t code = request.header.functionCode;
  // Just a failed status with exactly this text leads to the repeat, and just for a client that
  // has registered before. The registry's own requests return their answer as it is.
  if (s != ClientStatus::kOk || !registered_ || code == kRegisterClient ||
      code == kUnregisterClient || code == kChangeQuery || reply.header.status == 0 ||
      ReplyText(reply) != kRegisterFirstText)
    return s;
  Message registered;
  // Uses Send and ReadReply, not Register, which would come back into Call.
  s = Send(MakeRequest(kRegisterClient), left());
  if (s == ClientStatus::kOk) s = ReadReply(registered, left());
  // If the daemon refuses the registration, s is kOk and reply still holds the first answer, so
  // the caller sees that text.
  if (s != ClientStatus::kOk || registered.header.status != 0) return s;
  s = Send(request, left());
  if (s == ClientStatus::kOk) s = ReadReply(reply, left());
  return s;
}

ClientStatus ProtocolClient::Call(int32_t functionCode, std::initializer_list<int32_t> words,
                                  Message& reply, Timeout timeout) {
  return Call(MakeRequest(functionCode, words), reply, timeout);
}

ClientStatus ProtocolClient::Register(int32_t& status, Timeout timeout) {
  Message reply;
  ClientStatus s = Call(kRegisterClient, {}, reply, timeout);
  // Without a reply, the caller's status keeps its old value.
  if (s == ClientStatus::kOk) status = reply.header.status;
  if (s == ClientStatus::kOk && status == 0) registered_ = true;
  return s;
}

ClientStatus ProtocolClient::Unregister(int32_t& status, Timeout timeout) {
  Message reply;
  ClientStatus s = Call(kUnregisterClient, {}, reply, timeout);
  if (s == ClientStatus::kOk) status = reply.header.status;
  // Any answer clears the flag, even a refusal, so Call does not register the client again.
  if (s == ClientStatus::kOk) registered_ = false;
  return s;
}

ClientStatus ProtocolClient::ChangeQuery(int32_t& status, bool& changed, Timeout timeout) {
  Message reply;
  ClientStatus s = Call(kChangeQuery, {}, reply, timeout);
  if (s != ClientStatus::kOk) return s;
  status = reply.header.status;
  // The daemon's word is inverted: 0 means changed. A failed status or fewer than 4 data bytes
  // counts as unchanged.
  changed =
      reply.header.status == 0 && reply.header.dataLength >= 4 && LoadU32(reply.data.data()) == 0;
  return s;
}

}  // namespace orvik
