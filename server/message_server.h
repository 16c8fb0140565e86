// The protocol server's sockets: the listen socket, admission at accept and
// every client connection with its buffers, waited on in one epoll set with
// the wake descriptors (no descriptor-number limit as with select). Root
// peers keep a few connections reserved, and each other owner may hold only
// its share, so idle connections cannot lock everyone out. A partial frame
// waits in its connection's buffer while everyone else is served; a frame
// not complete within the frame deadline of its first byte closes its
// connection, and so does output the peer has not taken for as long. The
// main loop decides when each of these runs.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/log_limiter.h"
#include "log/message_log.h"
#include "platform/system_clock.h"
#include "server/connection.h"
#include "server/peer_policy.h"
#include "server/refusal_log.h"
#include "server/request_handler.h"
#include "server/server_settings.h"
#include "server/socket_owner.h"

namespace orvik {

inline constexpr const char* kLenMismatchFormat =
    "error in socket read, expecting %d len of data. got %d. len mismatch";

struct ServerOptions {
  uint32_t bindAddress = INADDR_ANY;  // host byte order
  std::chrono::milliseconds frameDeadline{10000};
  // A burst of connects must not overflow the accept queue: dropped SYNs
  // make clients wait a second or more for the retransmission.
  int listenBacklog = SOMAXCONN;
  // Replies queued for a connection above which its input is not read.
  size_t outputLimit = 256u << 10;
  // nullptr: the kernel's socket table.
  SocketOwnerSource* owners = nullptr;
  GroupCheck groupCheck = UidInGroup;
  // Deadlines, rate windows and the main loop's timers run on it; it must
  // outlive the server.
  const TimeSource* clock = &SystemClock();
};

// What one wait found ready.
struct ReadySet {
  bool listen = false;
  uint32_t wake = 0;                              // bit i: wake descriptor i
  std::vector<std::pair<int, uint32_t>> clients;  // descriptor, epoll events; ascending
};

inline constexpr size_t kMaxWakeDescriptors = 32;

class MessageServer {
 public:
  MessageServer(MessageLog& log, RequestHandler& handler, const ServerSettings& settings,
                ServerOptions options = {});
  ~MessageServer();
  MessageServer(const MessageServer&) = delete;
  MessageServer& operator=(const MessageServer&) = delete;

  // 0, or -1 / -2 / -3 (socket / bind / listen failed; texts on stderr).
  int OpenListenSocket();
  // Closes the listen socket and every connection.
  void Close();

  int listenSocket() const { return listenFd_; }
  const TimeSource& clock() const { return *options_.clock; }
  uint16_t port() const;  // the bound port
  size_t connectionCount() const { return count_; }

  // Readiness of `fd` ends a wait (it is reported as `wake` bit i for the
  // i-th descriptor added, not served). -1 when no more can be added.
  int AddWakeDescriptor(int fd);
  // Waits at most timeoutMs (-1: no limit) for anything to do: the listen
  // socket, the wake descriptors and the ready clients, all of them.
  void Wait(int timeoutMs, ReadySet& ready);
  // Milliseconds until the nearest frame or output deadline; -1 for none.
  // Reads the clock only when a deadline is filed.
  int MillisecondsToNextDeadline() const;

  // Accepts one connection and admits or closes it. true when one was taken
  // from the queue (admitted or not).
  bool AcceptOne(SteadyTime now);
  // At most `limit` of the waiting connections (each with at most one
  // owner lookup); how many were taken from the queue.
  int AcceptSome(SteadyTime now, int limit);
  // Serves a ready client: output first, then whatever has arrived.
  void Serve(int fd, uint32_t events, SteadyTime now);
  // Closes connections whose frame or output deadline has passed (reads the
  // clock only when a deadline is filed).
  void ExpireDeadlines();
  // Closes the connections marked during the iteration.
  void ReapClosed();
  // The summaries of the rate-limited lines whose window has ended.
  void FlushLogSummaries(SteadyTime now);

  uint64_t refusals() const { return refusals_.refusals() + rateRefusals_.refusals(); }
  // Message buffers held by connections with a frame in progress.
  size_t framesInProgress() const { return framesInProgress_; }

 private:
  Connection* Find(int fd) const;
  void Read(Connection& c, SteadyTime now);
  // true when a frame was answered.
  bool Consume(Connection& c, const uint8_t* data, size_t size, SteadyTime now);
  void Answer(const Message& request, Connection& c);
  // Encodes the reply to `request` from reply_ at the end of the batch.
  void AppendReply(const Message& request);
  uint8_t* BatchSpace(size_t size);
  void GrowBatch(size_t size);
  void RefuseOversize(Connection& c);
  void EndOfStream(Connection& c);
  // Sends the replies of one read, queueing what the socket does not take.
  void Deliver(Connection& c, SteadyTime now);
  void FlushOrDrop(Connection& c, SteadyTime now);
  void SendFailed(Connection& c, SteadyTime now);
  void TakeBuffer(FrameAssembler& input);
  void GiveBackBuffer(FrameAssembler& input);
  bool AcceptWithoutDescriptors();
  // The reason to refuse an admitted peer for the connection limits, or
  // nullptr.
  const char* OverLimits(bool root, uint64_t ownerKey) const;
  // false when the owner has used up its connects of this second.
  bool TakeConnect(uint64_t ownerKey, SteadyTime now);
  // After a connection changed: what it waits for, where its deadline is.
  void Update(Connection& c);
  void Kill(Connection& c);

  MessageLog& log_;
  RequestHandler& handler_;
  ServerSettings settings_;
  ServerOptions options_;
  std::unique_ptr<KernelSocketOwners> kernelOwners_;
  PeerPolicy policy_;
  RefusalLog refusals_;
  RefusalLog rateRefusals_;  // over ClientMaxConnectsPerSecond
  // Each kind of line a peer's traffic causes, limited on its own.
  LogLimiter oversizeLines_;
  LogLimiter mismatchLines_;
  LogLimiter sendErrorLines_;
  int epollFd_ = -1;
  int listenFd_ = -1;
  int spareFd_ = -1;  // given up to accept-and-close when descriptors run out
  size_t wakeCount_ = 0;
  std::vector<std::unique_ptr<Connection>> byFd_;  // indexed by descriptor
  size_t count_ = 0;
  std::unordered_map<uint64_t, int> perOwner_;  // open connections of non-root owners
  struct ConnectBudget {
    double left = 0;  // connects this owner may still make now
    SteadyTime at{};
  };
  std::unordered_map<uint64_t, ConnectBudget> connectBudget_;  // non-root owners
  std::vector<int> dead_;
  std::set<std::pair<SteadyTime, int>> deadlines_;
  std::vector<epoll_event> events_;
  std::vector<uint8_t> scratch_;
  // Frames that arrive whole in one read are decoded straight into this.
  Message request_;
  Message reply_;
  // Replies of the current read, encoded here in place and sent in one call.
  std::unique_ptr<uint8_t[]> batch_;
  size_t batchSize_ = 0;
  size_t batchRoom_ = 0;
  int32_t batchPacket_ = 0;
  std::vector<std::unique_ptr<Message>> spareBuffers_;
  size_t framesInProgress_ = 0;
};

}  // namespace orvik
