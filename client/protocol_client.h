// A client of the management protocol: connect, register, send requests
// with parameter words or raw data, read replies, each with a time-out. Used
// by tests, benchmarks and the console. Not thread-safe; one per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "common/bytes.h"
#include "server/frame_assembler.h"
#include "server/message_frame.h"

namespace orvik {

enum class ClientStatus {
  kOk,
  kConnectFailed,  // could not resolve or reach the daemon
  kTimeout,        // nothing (or not all) arrived before the deadline
  kClosed,         // the daemon closed the connection
  kIoError,        // a send or receive failed
  kBadReply,       // the reply's header announces more than 2048 data bytes
  kNotConnected,
};
const char* ClientStatusText(ClientStatus status);

using Timeout = std::chrono::milliseconds;
inline constexpr Timeout kDefaultTimeout{10000};

class ProtocolClient {
 public:
  // handle and clientId identify the client to the registry.
  explicit ProtocolClient(int32_t handle = 1, const ClientId& clientId = {});
  ~ProtocolClient();
  ProtocolClient(const ProtocolClient&) = delete;
  ProtocolClient& operator=(const ProtocolClient&) = delete;

  // host: a name or dotted IPv4 address.
  ClientStatus Connect(const std::string& host, uint16_t port, Timeout timeout = kDefaultTimeout);
  void Close();
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // errno of the last failed Connect (0 when it got that far without one,
  // e.g. a name that did not resolve).
  int connectErrno() const { return connectErrno_; }
  int32_t handle() const { return handle_; }
  const ClientId& clientId() const { return clientId_; }

  // A request with this client's identity and the next packet number; the
  // parameter words go little-endian at the start of the data.
  Message MakeRequest(int32_t functionCode, std::initializer_list<int32_t> words = {});
  Message MakeRawRequest(int32_t functionCode, std::span<const uint8_t> data);

  ClientStatus Send(const Message& request, Timeout timeout = kDefaultTimeout);
  // Any bytes, framed or not (tests of damaged input).
  ClientStatus SendBytes(std::span<const uint8_t> bytes, Timeout timeout = kDefaultTimeout);
  // The next framed reply.
  ClientStatus ReadReply(Message& reply, Timeout timeout = kDefaultTimeout);
  // Everything until the daemon closes the connection (raw texts).
  ClientStatus ReadUntilClosed(std::string& out, Timeout timeout = kDefaultTimeout);

  // Send and read its reply. After a successful Register, a "Register the
  // client first" answer (the daemon dropped this client from a full
  // registry) makes it register once more and repeat the request.
  ClientStatus Call(const Message& request, Message& reply, Timeout timeout = kDefaultTimeout);
  ClientStatus Call(int32_t functionCode, std::initializer_list<int32_t> words, Message& reply,
                    Timeout timeout = kDefaultTimeout);

  // Registry requests; `status` receives the reply's status.
  ClientStatus Register(int32_t& status, Timeout timeout = kDefaultTimeout);
  ClientStatus Unregister(int32_t& status, Timeout timeout = kDefaultTimeout);
  // changed: true when the daemon answered 0 (the configuration changed).
  ClientStatus ChangeQuery(int32_t& status, bool& changed, Timeout timeout = kDefaultTimeout);

 private:
  ClientStatus Fill(std::chrono::steady_clock::time_point end);

  int32_t handle_;
  ClientId clientId_;
  int32_t nextPacket_ = 1;
  int fd_ = -1;
  int connectErrno_ = 0;
  bool registered_ = false;
  FrameAssembler input_;
  Bytes pending_;  // received, not yet framed
  size_t pendingOffset_ = 0;
  Bytes encoded_;
};

// Text of a text reply (without its NUL); empty for no data.
std::string ReplyText(const Message& reply);

}  // namespace orvik
