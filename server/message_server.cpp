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
  rlim_t want = rlim_t(connections) + 64;
  if (r.rlim_cur >= want) return;
  r.rlim_cur = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &r);
}

void Watch(int epollFd, int op, int fd, uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.fd = fd;
  ::epoll_ctl(epollFd, op, fd, &e);
}

}  // namespace

MessageServer::MessageServer(MessageLog& log, RequestHandler& handler,
                             const ServerSettings& settings, ServerOptions options)
    : log_(log),
      handler_(handler),
      settings_(settings),
      options_(std::move(options)),
      kernelOwners_(options_.owners ? nullptr : std::make_unique<KernelSocketOwners>()),
      policy_(settings_, options_.owners ? *options_.owners : *kernelOwners_, options_.groupCheck),
      refusals_(log),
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
  if (spareFd_ < 0) spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return rc;
}

void MessageServer::Close() {
  for (auto& c : byFd_) c.reset();  // closing a descriptor leaves the epoll set
  count_ = 0;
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

void MessageServer::AddWakeDescriptor(int fd) { wakeFds_.push_back(fd); }

Connection* MessageServer::Find(int fd) const {
  return fd >= 0 && size_t(fd) < byFd_.size() ? byFd_[size_t(fd)].get() : nullptr;
}

void MessageServer::Wait(int timeoutMs, ReadySet& ready) {
  ready.listen = false;
  ready.wake = false;
  ready.clients.clear();
  // The clients sit in an epoll set of their own, harvested only when no
  // connection waits to be accepted: while one does, nobody is served, and
  // collecting every ready client in each such iteration would cost a pass
  // over all of them per accepted connection.
  waitSet_.clear();
  waitSet_.push_back({epollFd_, POLLIN, 0});
  if (listenFd_ >= 0) waitSet_.push_back({listenFd_, POLLIN, 0});
  for (int fd : wakeFds_) waitSet_.push_back({fd, POLLIN, 0});
  int n = ::poll(waitSet_.data(), waitSet_.size(), timeoutMs);
  if (n < 0) {
    if (errno != EINTR) std::fprintf(stderr, "poll: %s\n", std::strerror(errno));
    return;  // nothing is ready after a failed wait
  }
  for (size_t i = 1; i < waitSet_.size(); ++i) {
    if (!waitSet_[i].revents) continue;
    if (waitSet_[i].fd == listenFd_)
      ready.listen = true;
    else
      ready.wake = true;
  }
  if (ready.listen || !(waitSet_[0].revents & POLLIN)) return;
  if (events_.size() < count_ + 1) events_.resize(count_ + 1);
  int m;
  do {
    m = ::epoll_wait(epollFd_, events_.data(), int(events_.size()), 0);
  } while (m < 0 && errno == EINTR);
  for (int i = 0; i < m; ++i)
    ready.clients.emplace_back(int(events_[size_t(i)].data.fd),
                               uint32_t(events_[size_t(i)].events));
  std::sort(ready.clients.begin(), ready.clients.end());
}

int MessageServer::MillisecondsToNextDeadline(SteadyTime now) const {
  if (deadlines_.empty()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - now).count();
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

bool MessageServer::AcceptOne(SteadyTime now) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd =
      ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) {
      if (AcceptWithoutDescriptors())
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
  PeerVerdict verdict = policy_.Decide(peer, local);
  if (!Admitted(verdict)) {
    ::close(fd);
    refusals_.Refused(peer, RefusalReason(verdict), now);
    return true;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (byFd_.size() <= size_t(fd)) byFd_.resize(size_t(fd) + 1);
  byFd_[size_t(fd)] = std::make_unique<Connection>(fd, peer);
  ++count_;
  Connection& c = *byFd_[size_t(fd)];
  c.input().set_fromRootPeer(verdict == PeerVerdict::kRootOnLoopback);
  c.waitingFor = EPOLLIN;
  Watch(epollFd_, EPOLL_CTL_ADD, fd, EPOLLIN);
  return true;
}

void MessageServer::Update(Connection& c) {
  if (c.dead()) return;
  uint32_t events = 0;
  if (!c.closing() && c.pendingOutput() < options_.outputLimit) events |= EPOLLIN;
  if (c.pendingOutput() > 0) events |= EPOLLOUT;
  if (events != c.waitingFor) {
    Watch(epollFd_, EPOLL_CTL_MOD, c.fd(), events);
    c.waitingFor = events;
  }
  SteadyTime at;
  const bool has = c.NextDeadline(options_.frameDeadline, at);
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

void MessageServer::Kill(Connection& c) {
  if (c.dead()) return;
  c.set_dead();
  dead_.push_back(c.fd());
}

void MessageServer::Serve(int fd, uint32_t events, SteadyTime now) {
  Connection* found = Find(fd);
  if (!found || found->dead()) return;
  Connection& c = *found;
  if ((events & EPOLLOUT) && c.pendingOutput() > 0) FlushOrDrop(c, now);
  if (!c.dead() && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !c.closing() &&
      c.pendingOutput() < options_.outputLimit)
    Read(c, now);
  if (!c.dead() && c.pendingOutput() > 0) FlushOrDrop(c, now);
  if (!c.dead() && c.closing() && c.pendingOutput() == 0) Kill(c);
  Update(c);
}

void MessageServer::Read(Connection& c, SteadyTime now) {
  ssize_t n;
  do {
    n = ::recv(c.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return Consume(c, scratch_.data(), size_t(n), now);
  if (n == 0) return EndOfStream(c, now);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return;
  Kill(c);  // reset by the peer: nobody is left to answer
}

void MessageServer::Consume(Connection& c, const uint8_t* data, size_t size, SteadyTime now) {
  while (size > 0) {
    const bool startsFrame = c.input().empty();
    FrameAssembler::Step step = c.input().Feed(data, size);
    if (startsFrame && step.consumed > 0) c.set_frameStart(now);
    data += step.consumed;
    size -= step.consumed;
    if (step.event == FrameAssembler::Event::kComplete) {
      Answer(c, c.input().message(), now);
      // A request may take long (the first database build); the next
      // frame's deadline counts from now.
      now = std::chrono::steady_clock::now();
    } else if (step.event == FrameAssembler::Event::kOversize) {
      return RefuseOversize(c, now);
    }
  }
}

void MessageServer::Answer(Connection& c, const Message& request, SteadyTime now) {
  if (!handler_.HandleRequest(request, reply_)) return;
  CompleteReply(request, reply_);
  encoded_.clear();
  AppendMessage(reply_, encoded_);
  c.Queue(encoded_.data(), encoded_.size(), request.header.packetNumber, now);
}

void MessageServer::RefuseOversize(Connection& c, SteadyTime now) {
  const Message& request = c.input().message();
  log_.LogMessage("Orvik", __LINE__, SEVERITY_WARNING,
                  "Message of %u data bytes refused, at most %zu are allowed. Socket id %d packet "
                  "no %d",
                  request.header.dataLength, kMaxDataSize, c.fd(), request.header.packetNumber);
  ResetReply(reply_);
  SetTextReply(reply_, kReplyFailure, nullptr);
  CompleteReply(request, reply_);
  encoded_.clear();
  AppendMessage(reply_, encoded_);
  c.Queue(encoded_.data(), encoded_.size(), request.header.packetNumber, now);
  c.set_closing();
}

void MessageServer::EndOfStream(Connection& c, SteadyTime now) {
  if (c.input().empty()) return Kill(c);
  char text[128];
  int n = std::snprintf(text, sizeof text, kLenMismatchFormat, int(kMaxMessageSize), -1);
  log_.LogMessage("Orvik", __LINE__, SEVERITY_ERROR, "%s", text);
  // Raw text, no header and no NUL: what clients of this protocol expect.
  c.Queue(reinterpret_cast<const uint8_t*>(text), size_t(n), c.lastPacket(), now);
  c.set_closing();
}

void MessageServer::FlushOrDrop(Connection& c, SteadyTime now) {
  if (c.Flush(now) != Connection::FlushResult::kFailed) return;
  log_.LogMessage("Orvik", __LINE__, SEVERITY_ERROR,
                  "Error in sending message. Socket id %d packet no %d", c.fd(), c.lastPacket());
  Kill(c);
}

void MessageServer::ExpireDeadlines(SteadyTime now) {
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
    byFd_[size_t(fd)].reset();
    --count_;
  }
  dead_.clear();
}

}  // namespace orvik
