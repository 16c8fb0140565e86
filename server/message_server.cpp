/*
 * Accepts clients, reads their frames, has the handler answer them and sends the replies, without
 * locks and over one epoll set. In each iteration the caller waits, serves the ready descriptors,
 * accepts, expires deadlines and then reaps. A served connection passes through Read(), then
 * Consume(), which appends replies to a batch, then Deliver(), which writes the batch out. The
 * receive buffer, request, reply and batch are shared by all connections, so one is finished
 * before the next is served. Kill() only marks and queues a connection, and ReapClosed() destroys
 * it later.
 */
#include "server/message_server.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/listen_socket.h"
#include "server/reply_builders.h"

namespace orvik {
namespace {

// One receive per ready connection and iteration. Bounded so that the
// replies one read can produce stay small.
constexpr size_t kReadChunk = 16u << 10;

// Room for the connection limit beside the daemon's own descriptors.
void RaiseDescriptorLimit(int connections) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  // With 100 connections the goal is 164. A soft limit already that high is left alone; otherwise
  // it rises as far as the hard limit allows, to 150 if that is 150.
  rlim_t want = rlim_t(connections) + 64;
  if (r.rlim_cur >= want) return;
  r.rlim_cur = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &r);
}

// What an epoll entry stands for, in the upper half of its data word.
constexpr uint64_t kTagClient = 0;
constexpr uint64_t kTagListen = 1;
// Has to stay the highest tag: wake descriptor i is filed under 2 + i, and Wait() takes every tag
// from 2 up as a wake.
constexpr uint64_t kTagWake = 2;  // + the wake descriptor's index

// Spare message buffers kept for frames that arrive in pieces.
constexpr size_t kSpareBuffers = 16;

// The peer has closed (or reset) its end: its socket reads end of stream.
bool PeerHasClosed(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void Watch(int epollFd, int op, int fd, uint32_t events, uint64_t tag = kTagClient) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = (tag << 32) | uint32_t(fd);
  ::epoll_ctl(epollFd, op, fd, &e);
}

}  // namespace

// kernelOwners_ is created only when the options bring no owner lookup, and it has to be
// constructed before policy_, which is given whichever of the two exists. The options' clock must
// not be null.
MessageServer::MessageServer(MessageLog& log, RequestHandler& handler,
                             const ServerSettings& settings, ServerOptions options)
    : log_(log),
      handler_(handler),
      settings_(settings),
      options_(std::move(options)),
      kernelOwners_(options_.owners ? nullptr : std::make_unique<KernelSocketOwners>()),
      policy_(settings_, options_.owners ? *options_.owners : *kernelOwners_, options_.groupCheck,
              *options_.clock),
      refusals_(log),
      rateRefusals_(log),
      oversizeLines_(log, SEVERITY_WARNING,
                     "%llu more oversize messages refused in the last %lld s"),
      mismatchLines_(log, SEVERITY_ERROR,
                     "%llu more incomplete messages (len mismatch) in the last %lld s"),
      sendErrorLines_(log, SEVERITY_ERROR,
                      "%llu more replies could not be sent in the last %lld s"),
      epollFd_(::epoll_create1(EPOLL_CLOEXEC)),
      events_(64),
      scratch_(kReadChunk) {}

MessageServer::~MessageServer() {
  Close();
  if (epollFd_ >= 0) ::close(epollFd_);
}

int MessageServer::OpenListenSocket() {
  RaiseDescriptorLimit(settings_.maxConnections);
  int rc = orvik::OpenListenSocket(options_.bindAddress, settings_.port, options_.listenBacklog,
                                   listenFd_);
  if (rc != kListenOk) return rc;
  Watch(epollFd_, EPOLL_CTL_ADD, listenFd_, EPOLLIN, kTagListen);
  // Opened while descriptors are still to be had: AcceptWithoutDescriptors() gives this one up
  // when none is left.
  if (spareFd_ < 0) spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return rc;
}

// Can be called more than once, and the destructor calls it too: closed descriptors are set to -1.
// The counters are reset here because ReapClosed() will not see these connections. The epoll set
// stays open, with its wake descriptors.
void MessageServer::Close() {
  for (auto& c : byFd_) c.reset();  // closing a descriptor leaves the epoll set
  count_ = 0;
  perOwner_.clear();
  framesInProgress_ = 0;
  dead_.clear();
  deadlines_.clear();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  if (spareFd_ >= 0) ::close(spareFd_);
  spareFd_ = -1;
}

uint16_t MessageServer::port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  return ntohs(a.sin_port);
}

int MessageServer::AddWakeDescriptor(int fd) {
  if (wakeCount_ >= kMaxWakeDescriptors) return -1;
  // The index doubles as the bit number in the ready set's wake mask, so index 2 shows up there as
  // 4, and the limit has to stay within the mask's 32 bits.
  const int index = int(wakeCount_++);
  Watch(epollFd_, EPOLL_CTL_ADD, fd, EPOLLIN, kTagWake + uint64_t(index));
  return index;
}

Connection* MessageServer::Find(int fd) const {
  return fd >= 0 && size_t(fd) < byFd_.size() ? byFd_[size_t(fd)].get() : nullptr;
}

void MessageServer::Wait(int timeoutMs, ReadySet& ready) {
  ready.listen = false;
  ready.wake = 0;
  ready.clients.clear();
  // One slot for each client, each wake descriptor and the listen socket, so a single call can
  // report everything that is ready: 100 clients and 3 wake descriptors need 104.
  const size_t room = count_ + wakeCount_ + 1;
  if (events_.size() < room) events_.resize(room);
  int n = ::epoll_wait(epollFd_, events_.data(), int(events_.size()), timeoutMs);
  if (n < 0) {
    if (errno != EINTR) std::fprintf(stderr, "epoll_wait: %s\n", std::strerror(errno));
    return;  // nothing is ready after a failed wait
  }
  for (int i = 0; i < n; ++i) {
    const epoll_event& e = events_[size_t(i)];
    const uint64_t tag = e.data.u64 >> 32;
    if (tag == kTagListen)
      ready.listen = true;
    else if (tag >= kTagWake)
      ready.wake |= uint32_t(1) << (tag - kTagWake);
    else
      ready.clients.emplace_back(int(uint32_t(e.data.u64)), uint32_t(e.events));
  }
  std::sort(ready.clients.begin(), ready.clients.end());
}

int MessageServer::MillisecondsToNextDeadline() const {
  if (deadlines_.empty()) return -1;
  // Rounded up: with 0.4 ms left, a time-out of 0 would make the loop spin until the deadline,
  // while 1 ms ends after it. An overdue deadline gives 0.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first -
                                                         options_.clock->Monotonic())
                .count();
  return int(std::clamp<long long>(ms, 0, 1 << 30));
}

bool MessageServer::AcceptWithoutDescriptors() {
  // Out of descriptors the pending connection would keep the listen socket
  // ready forever; give up the spare to take it off the queue and close it.
  if (spareFd_ < 0) return false;
  ::close(spareFd_);
  int fd = ::accept(listenFd_, nullptr, nullptr);
  if (fd >= 0) ::close(fd);
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd >= 0;
}

// True means a connection was taken off the queue, admitted or refused, so refusals count against
// AcceptSome()'s limit as well. The connect budget is checked last, so a connection refused for
// another reason costs its owner none of it.
bool MessageServer::AcceptOne(SteadyTime now) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd =
      ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) {
      if (!AcceptWithoutDescriptors()) return false;
      refusals_.Refused(peer, "no descriptor is left for another connection", now);
      return true;
    }
    return false;  // a failed accept is ignored
  }
  if (peer.sin_family != AF_INET) {
    ::close(fd);
    return true;
  }
  if (count_ >= size_t(settings_.maxConnections)) {
    ::close(fd);
    refusals_.Refused(peer, "too many client connections", now);
    return true;
  }
  sockaddr_in local{};
  len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  uid_t owner = 0;
  PeerVerdict verdict = policy_.Decide(peer, local, &owner);
  if (!Admitted(verdict)) {
    // A port probe, or a console that gave up, leaves the socket table
    // before its owner is seen: nothing to warn about.
    const bool gone = verdict == PeerVerdict::kRefusedOwnerUnknown && PeerHasClosed(fd);
    ::close(fd);
    if (gone)
      refusals_.Dropped();
    else
      refusals_.Refused(peer, RefusalReason(verdict), now);
    return true;
  }
  const bool root = verdict == PeerVerdict::kRootOnLoopback;
  // Remote peers have no owner we can see: their address stands for it.
  const uint64_t ownerKey = verdict == PeerVerdict::kAllowedRemote
                                ? (uint64_t(1) << 32) | ntohl(peer.sin_addr.s_addr)
                                : uint64_t(owner);
  // User ids fill the lower 32 bits and remote keys have bit 32 set, so user 1000 and a remote
  // peer cannot share a count.
  if (const char* reason = OverLimits(root, ownerKey)) {
    ::close(fd);
    refusals_.Refused(peer, reason, now);
    return true;
  }
  if (!root && !TakeConnect(ownerKey, now)) {
    ::close(fd);
    rateRefusals_.Refused(
        peer, "its owner connects more than ClientMaxConnectsPerSecond times a second", now);
    return true;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (byFd_.size() <= size_t(fd)) byFd_.resize(size_t(fd) + 1);
  byFd_[size_t(fd)] = std::make_unique<Connection>(fd, peer);
  ++count_;
  Connection& c = *byFd_[size_t(fd)];
  c.rootPeer = root;
  // Root's connections are left out of perOwner_; countedForOwner tells ReapClosed() whether there
  // is a count to take back.
  if (!root) {
    c.ownerKey = ownerKey;
    c.countedForOwner = true;
    ++perOwner_[ownerKey];
  }
  c.waitingFor = EPOLLIN;
  Watch(epollFd_, EPOLL_CTL_ADD, fd, EPOLLIN);
  return true;
}

int MessageServer::AcceptSome(SteadyTime now, int limit) {
  int taken = 0;
  while (taken < limit && AcceptOne(now)) ++taken;
  return taken;
}

// A budget that refills with time: it starts full, each admitted connect takes 1, and it regains
// the rate per second, up to the rate. At a rate of 4, four connects at once pass, a fifth is
// refused, and 0.25 s later one more passes.
bool MessageServer::TakeConnect(uint64_t ownerKey, SteadyTime now) {
  const double rate = std::max(settings_.maxConnectsPerSecond, 1);
  // Owners that have been quiet for a second are back at a full budget:
  // forgetting them keeps the table small.
  if (connectBudget_.size() > 1024)
    std::erase_if(connectBudget_,
                  [&](const auto& e) { return now - e.second.at > std::chrono::seconds(1); });
  auto [it, added] = connectBudget_.try_emplace(ownerKey, ConnectBudget{rate, now});
  ConnectBudget& b = it->second;
  if (!added) {
    b.left = std::min(rate, b.left + rate * std::chrono::duration<double>(now - b.at).count());
    b.at = now;
  }
  if (b.left < 1) return false;
  b.left -= 1;
  return true;
}

const char* MessageServer::OverLimits(bool root, uint64_t ownerKey) const {
  if (root) return nullptr;
  // Signed, so that a reserve above the maximum gives a negative room and refuses everyone but
  // root. With a maximum of 100 and 10 reserved, others are refused once 90 are open, root's
  // included.
  const long long room = (long long)settings_.maxConnections - (long long)settings_.reservedForRoot;
  if ((long long)count_ >= room) return "the connections left are reserved for root";
  auto it = perOwner_.find(ownerKey);
  if (it != perOwner_.end() && it->second >= settings_.MaxPerUser())
    return "its owner holds ClientMaxPerUser connections already";
  return nullptr;
}

void MessageServer::Update(Connection& c) {
  if (c.dead()) return;
  uint32_t events = 0;
  // A peer that does not take its replies is no longer read once outputLimit bytes wait, which
  // keeps its queue from growing further.
  if (!c.closing() && c.pendingOutput() < options_.outputLimit) events |= EPOLLIN;
  if (c.pendingOutput() > 0) events |= EPOLLOUT;
  if (events != c.waitingFor) {
    Watch(epollFd_, EPOLL_CTL_MOD, c.fd(), events);
    c.waitingFor = events;
  }
  SteadyTime at;
  const bool has = c.NextDeadline(options_.frameDeadline, at);
  // The set is keyed by time and descriptor, so the old entry can be found only with the time it
  // was filed under. filed and filedAt have to mirror the set exactly.
  if (c.filed && (!has || at != c.filedAt)) {
    deadlines_.erase({c.filedAt, c.fd()});
    c.filed = false;
  }
  if (has && !c.filed) {
    deadlines_.insert({at, c.fd()});
    c.filed = true;
    c.filedAt = at;
  }
}

// Only marks: callers still hold the reference, and the open descriptor keeps its number from
// going to a new connection before ReapClosed(). The test on dead() keeps a descriptor from being
// queued twice.
void MessageServer::Kill(Connection& c) {
  if (c.dead()) return;
  c.set_dead();
  dead_.push_back(c.fd());
}

void MessageServer::Serve(int fd, uint32_t events, SteadyTime now) {
  Connection* found = Find(fd);
  if (!found || found->dead()) return;
  Connection& c = *found;
  // Flushed first, as that may bring the queue below outputLimit and let the read happen in the
  // same pass.
  if ((events & EPOLLOUT) && c.pendingOutput() > 0) FlushOrDrop(c, now);
  if (!c.dead() && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !c.closing() &&
      c.pendingOutput() < options_.outputLimit)
    Read(c, now);
  // A closing connection stays until its last bytes are out, so the peer can still get the refusal
  // or the mismatch text.
  if (!c.dead() && c.closing() && c.pendingOutput() == 0) Kill(c);
  Update(c);
}

void MessageServer::Read(Connection& c, SteadyTime now) {
  ssize_t n;
  do {
    // One receive only. The registration is level-triggered, so bytes left in the socket make it
    // ready again in the next iteration.
    n = ::recv(c.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    EndOfStream(c);
    return Deliver(c, now);
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    return Kill(c);  // reset by the peer: nobody is left to answer
  }
  // Tells output queued by this read from output already waiting: only the former has its progress
  // time reset below, so a peer that was already slow gains no extra time there.
  const bool hadOutput = c.pendingOutput() > 0;
  const bool answered = Consume(c, scratch_.data(), size_t(n), now);
  Deliver(c, now);
  // A request may take long (the first database build): what is left
  // waiting after it counts its deadline from its end. One clock read for
  // the whole read, and only then.
  if (!answered || c.dead()) return;
  const bool partial = !c.input().empty();
  const bool queued = !hadOutput && c.pendingOutput() > 0;
  if (!partial && !queued) return;
  const SteadyTime after = options_.clock->Monotonic();
  if (partial) c.set_frameStart(after);
  if (queued) c.set_outputProgress(after);
}

bool MessageServer::Consume(Connection& c, const uint8_t* data, size_t size, SteadyTime now) {
  FrameAssembler& input = c.input();
  bool answered = false;
  request_.fromRootPeer = c.rootPeer;
  // A read of 100 bytes with a 44-byte frame and the first 56 bytes of a 64-byte one answers the
  // first in place; the rest reaches past its header, so it takes a buffer that stays with the
  // connection.
  while (size > 0) {
    if (input.empty()) {
      // A whole frame in the receive buffer is decoded from there: its data
      // is copied once, and the connection needs no buffer of its own.
      while (const size_t whole = FrameAssembler::DecodeWhole(data, size, request_)) {
        data += whole;
        size -= whole;
        Answer(request_, c);
        answered = true;
      }
      if (size == 0) break;
      c.set_frameStart(now);
    }
    // The data area only once the header is in: a peer that sends part of
    // a header and stops costs no buffer.
    if (input.pending() + size >= kHeaderSize) TakeBuffer(input);
    FrameAssembler::Step step = input.Feed(data, size);
    data += step.consumed;
    size -= step.consumed;
    if (step.event == FrameAssembler::Event::kComplete) {
      // The buffer may come from the spares and still carry the flag of another connection.
      input.set_fromRootPeer(c.rootPeer);
      Answer(input.message(), c);
      answered = true;
    } else if (step.event == FrameAssembler::Event::kOversize) {
      RefuseOversize(c);
      return answered;
    }
  }
  if (input.empty()) GiveBackBuffer(input);
  return answered;
}

void MessageServer::TakeBuffer(FrameAssembler& input) {
  if (input.holdsBuffer()) return;
  if (!spareBuffers_.empty()) {
    input.Adopt(std::move(spareBuffers_.back()));
    spareBuffers_.pop_back();
  } else {
    input.Adopt(std::make_unique<Message>());
  }
  ++framesInProgress_;
}

void MessageServer::GiveBackBuffer(FrameAssembler& input) {
  if (!input.holdsBuffer()) return;
  std::unique_ptr<Message> buffer = input.Release();
  if (!buffer) return;
  --framesInProgress_;
  if (spareBuffers_.size() < kSpareBuffers) spareBuffers_.push_back(std::move(buffer));
}

inline void MessageServer::Answer(const Message& request, Connection& c) {
  if (!handler_.HandleInBatch(request, reply_, c.client)) return;
  AppendReply(request);
}

void MessageServer::GrowBatch(size_t size) {
  // At least doubled, at least 64 KiB and at least what is needed, so small replies take it from 0
  // to 65536 and then to 131072.
  const size_t room = std::max(batchRoom_ * 2, std::max(batchSize_ + size, kReadChunk * 4));
  std::unique_ptr<uint8_t[]> grown(new uint8_t[room]);
  if (batchSize_ > 0) std::memcpy(grown.get(), batch_.get(), batchSize_);
  batch_ = std::move(grown);
  batchRoom_ = room;
}

// The pointer holds only until the next call, which may move the batch. The caller has to fill all
// size bytes, since they already count as part of it.
inline uint8_t* MessageServer::BatchSpace(size_t size) {
  if (batchSize_ + size > batchRoom_) GrowBatch(size);
  uint8_t* at = batch_.get() + batchSize_;
  batchSize_ += size;
  return at;
}

inline void MessageServer::AppendReply(const Message& request) {
  const std::span<const uint8_t> data = reply_.payload();
  uint8_t* at = BatchSpace(kHeaderSize + data.size());
  EncodeHeader(CompletedReplyHeader(request.header, reply_.header), at);
  // Copied now, because shared reply data is valid only until the next request is served.
  CopyData(at + kHeaderSize, data.data(), data.size());
  batchPacket_ = request.header.packetNumber;
}

void MessageServer::RefuseOversize(Connection& c) {
  const Message& request = c.input().message();
  if (oversizeLines_.Admit(options_.clock->Monotonic()))
    log_.LogMessage(
        "Orvik", __LINE__, SEVERITY_WARNING,
        "Message of %u data bytes refused, at most %zu are allowed. Socket id %d packet "
        "no %d",
        request.header.dataLength, kMaxDataSize, c.fd(), request.header.packetNumber);
  ResetReply(reply_);
  SetTextReply(reply_, kReplyFailure, nullptr);
  AppendReply(request);
  // The announced data is not read, so the start of a next frame is unknown; the connection ends
  // once the refusal is out.
  c.set_closing();
}

void MessageServer::EndOfStream(Connection& c) {
  if (c.input().empty()) return Kill(c);
  char text[128];
  int n = std::snprintf(text, sizeof text, kLenMismatchFormat, int(kMaxMessageSize), -1);
  if (mismatchLines_.Admit(options_.clock->Monotonic()))
    log_.LogMessage("Orvik", __LINE__, SEVERITY_ERROR, "%s", text);
  // Raw text, no header and no NUL: what clients of this protocol expect.
  std::memcpy(BatchSpace(size_t(n)), text, size_t(n));
  batchPacket_ = c.lastPacket();
  c.set_closing();
}

void MessageServer::Deliver(Connection& c, SteadyTime now) {
  // Nothing the batch's requests held is kept while the replies go out or
  // the loop waits.
  handler_.EndBatch();
  if (batchSize_ == 0) return;
  Connection::FlushResult r = c.Write(batch_.get(), batchSize_, batchPacket_, now);
  // Emptied even after a failed write, or the next connection served would be sent these bytes.
  batchSize_ = 0;
  if (r == Connection::FlushResult::kFailed) SendFailed(c, now);
}

void MessageServer::FlushOrDrop(Connection& c, SteadyTime now) {
  if (c.Flush(now) == Connection::FlushResult::kFailed) SendFailed(c, now);
}

void MessageServer::SendFailed(Connection& c, SteadyTime now) {
  if (sendErrorLines_.Admit(now))
    log_.LogMessage("Orvik", __LINE__, SEVERITY_ERROR,
                    "Error in sending message. Socket id %d packet no %d", c.fd(), c.lastPacket());
  Kill(c);
}

// Called in each iteration, so a count of suppressed lines does not depend on another event of its
// kind to be written.
void MessageServer::FlushLogSummaries(SteadyTime now) {
  refusals_.Flush(now);
  rateRefusals_.Flush(now);
  oversizeLines_.Flush(now);
  mismatchLines_.Flush(now);
  sendErrorLines_.Flush(now);
}

void MessageServer::ExpireDeadlines() {
  if (deadlines_.empty()) return;
  const SteadyTime now = options_.clock->Monotonic();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const int fd = deadlines_.begin()->second;
    deadlines_.erase(deadlines_.begin());
    if (Connection* c = Find(fd)) {
      c->filed = false;
      Kill(*c);
    }
  }
}

void MessageServer::ReapClosed() {
  for (int fd : dead_) {
    Connection* c = Find(fd);
    if (!c) continue;
    if (c->filed) deadlines_.erase({c->filedAt, fd});
    if (c->countedForOwner) {
      auto it = perOwner_.find(c->ownerKey);
      // Owners without connections leave the map, so it holds no more entries than there are
      // connections.
      if (it != perOwner_.end() && --it->second <= 0) perOwner_.erase(it);
    }
    // The buffer is destroyed with the connection instead of returning to the spares, so only the
    // count is put right.
    if (c->input().holdsBuffer()) --framesInProgress_;
    byFd_[size_t(fd)].reset();
    --count_;
  }
  dead_.clear();
}

}  // namespace orvik
