// Clients that misbehave against an in-process server on loopback: none of
// them may stall the others or the poll cycles.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "client/protocol_client.h"
#include "client/testing/loopback_server.h"
#include "server/request_front.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fills the whole id with one byte, so clients built from different numbers have different ids.
ClientId Id(uint8_t b) {
  ClientId id;
  id.fill(b);
  return id;
}

// A plain blocking loopback socket that speaks no protocol by itself, so a test can send partial
// frames. The caller owns the descriptor and closes it; -1 means no connection was made.
int RawConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Without Nagle's delay, single bytes and half headers leave at once, which the deadline tests
  // rely on for their timing.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

Bytes Encoded(const Message& m) {
  Bytes b;
  AppendMessage(m, b);
  return b;
}

// Raises the soft descriptor limit when the hard limit allows it. The new limit stays for the rest
// of the process; false lets the caller skip its test.
bool EnoughDescriptors(rlim_t want) {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur >= want) return true;
  if (r.rlim_max != RLIM_INFINITY && r.rlim_max < want) return false;
  r.rlim_cur = want;
  return ::setrlimit(RLIMIT_NOFILE, &r) == 0;
}

// Waits until every descriptor has seen the server close it or the
// deadline passed; those the server has not closed.
std::vector<int> StillOpen(const std::vector<int>& fds, Clock::time_point end) {
  std::vector<bool> done(fds.size(), false);
  size_t left = fds.size();
  // One look at least, however near the deadline.
  for (bool looked = false; left > 0 && (!looked || Clock::now() < end); looked = true) {
    std::vector<pollfd> set;
    std::vector<size_t> index;
    for (size_t i = 0; i < fds.size(); ++i)
      if (!done[i]) {
        set.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
      }
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (::poll(set.data(), set.size(), std::max(ms, 0)) <= 0) break;
    for (size_t k = 0; k < set.size(); ++k) {
      if (!set[k].revents) continue;
      char buf[256];
      if (::recv(set[k].fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;  // data is not closure
      done[index[k]] = true;
      --left;
    }
  }
  std::vector<int> open;
  for (size_t i = 0; i < fds.size(); ++i)
    if (!done[i]) open.push_back(fds[i]);
  return open;
}

// The descriptors the server has closed by now.
size_t ClosedNow(const std::vector<int>& fds) {
  return fds.size() - StillOpen(fds, Clock::now()).size();
}

TEST(ServerAbuse, HalfHeadersDoNotStallANormalClientOrThePollCycles) {
  constexpr int kHalfOpen = 1000;
  if (!EnoughDescriptors(2 * kHalfOpen + 200)) GTEST_SKIP() << "descriptor limit too low";
  test::LoopbackServerOptions o;
  o.frameDeadline = 2000ms;
  o.manualClock = true;
  test::LoopbackServer server(o);
  ASSERT_EQ(server.openResult(), 0);

  Bytes half = Encoded(ProtocolClient(9, Id(9)).MakeRequest(kRegisterClient));
  half.resize(kHeaderSize / 2);
  std::vector<int> fds;
  for (int i = 0; i < kHalfOpen; ++i) {
    int fd = RawConnect(server.port());
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
    fds.push_back(fd);
  }

  ProtocolClient normal(1, Id(1));
  ASSERT_EQ(normal.Connect("127.0.0.1", server.port()), ClientStatus::kOk);
  int32_t status = -1;
  ASSERT_EQ(normal.Register(status, 1000ms), ClientStatus::kOk);
  const int pollsBefore = server.pollCycles();
  Clock::duration slowest{};
  int answered = 0;
  // Each request comes 100 ms of the server's time after the last one; a
  // request answered also means the server has seen the time move.
  auto ask = [&](std::chrono::milliseconds after) {
    server.Advance(after);
    auto t0 = Clock::now();
    bool changed;
    ASSERT_EQ(normal.ChangeQuery(status, changed, 1000ms), ClientStatus::kOk);
    ASSERT_EQ(status, 0);
    slowest = std::max(slowest, Clock::now() - t0);
    ++answered;
  };
  for (int i = 0; i < 15; ++i) ask(100ms);
  EXPECT_LT(slowest, 100ms) << "after " << answered << " answers";
  EXPECT_GE(server.pollCycles(), pollsBefore + 1) << "poll cycles keep their cadence";
  ask(0ms);  // one more pass after the one that saw 1.5 s
  EXPECT_EQ(ClosedNow(fds), 0u) << "no half frame is closed before its deadline";

  // A half frame the server read late counts its deadline from then.
  for (int i = 0; i < 6; ++i) ask(500ms);
  EXPECT_TRUE(StillOpen(fds, Clock::now() + 5000ms).empty())
      << "every half frame is closed at its deadline";
  for (int fd : fds) ::close(fd);
  // Cadence while all of this went on: no gap much above the 1 s interval.
  std::vector<SteadyTime> polls = server.pollTimes();
  for (size_t i = 1; i < polls.size(); ++i) EXPECT_LT(polls[i] - polls[i - 1], 2100ms) << i;
  bool changed;
  EXPECT_EQ(normal.ChangeQuery(status, changed, 1000ms), ClientStatus::kOk);
}

TEST(ServerAbuse, DripFedFrameIsClosedAtTheDeadlineOfItsFirstByte) {
  test::LoopbackServerOptions o;
  o.frameDeadline = 1000ms;
  o.manualClock = true;
  test::LoopbackServer server(o);
  int fd = RawConnect(server.port());
  ASSERT_GE(fd, 0);
  Bytes frame = Encoded(ProtocolClient(2, Id(2)).MakeRequest(kRegisterClient));
  std::chrono::milliseconds elapsed{0};  // of the server's time
  bool closed = false;
  size_t sent = 0;
  // One byte per 100 ms would take 4.4 s; every byte arrives well inside the
  // deadline of the previous one, so only an absolute deadline ends it.
  while (sent < frame.size() && elapsed < 3000ms) {
    if (::send(fd, frame.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
    ++sent;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char c;
      closed = ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
      break;
    }
    server.Advance(100ms);
    elapsed += 100ms;
  }
  EXPECT_TRUE(closed) << "closed without any reply";
  EXPECT_GE(elapsed, 1000ms);
  EXPECT_LT(elapsed, 1800ms);
  EXPECT_LT(sent, frame.size());
  ::close(fd);
}

TEST(ServerAbuse, ConnectionsAboveTheLimitAreClosedAtAccept) {
  test::LoopbackServerOptions o;
  o.portFile = "ClientMaxConnections=4\n";
  test::LoopbackServer server(o);
  std::vector<std::unique_ptr<ProtocolClient>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<ProtocolClient>(i, Id(uint8_t(i))));
    ASSERT_EQ(held.back()->Connect("127.0.0.1", server.port()), ClientStatus::kOk);
    int32_t status;
    ASSERT_EQ(held.back()->Register(status, 1000ms), ClientStatus::kOk);
  }
  constexpr int kAttempts = 5000, kBatch = 250;
  int refused = 0;
  for (int done = 0; done < kAttempts; done += kBatch) {
    std::vector<int> batch;
    for (int i = 0; i < kBatch; ++i) {
      int fd = RawConnect(server.port());
      ASSERT_GE(fd, 0);
      batch.push_back(fd);
    }
    if (StillOpen(batch, Clock::now() + 5000ms).empty()) refused += kBatch;
    for (int fd : batch) ::close(fd);
  }
  EXPECT_EQ(refused, kAttempts);
  for (auto& c : held) {
    bool changed;
    int32_t status;
    ASSERT_EQ(c->ChangeQuery(status, changed, 1000ms), ClientStatus::kOk);
    EXPECT_EQ(status, 0);
  }
  held.pop_back();
  ProtocolClient late(9, Id(9));
  int32_t status;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        return late.Connect("127.0.0.1", server.port()) == ClientStatus::kOk &&
               late.Register(status, 200ms) == ClientStatus::kOk;
      },
      5000ms))
      << "a freed place is taken again";
  std::string log = server.LogText();
  size_t lines = 0;
  for (size_t at = 0;
       (at = log.find("refused: too many client connections", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 2u) << "refusals are rate-limited";
}

// The same request sequence whole and split at random points gives the
// same reply bytes.
TEST(ServerAbuse, RandomlySplitFramesGetByteIdenticalReplies) {
  test::LoopbackServer server;
  ProtocolClient builder(4, Id(4));
  Bytes stream;
  // The order matters: it includes a request before registering, a second registration, and
  // requests after unregistering, so replies from different session states are compared too.
  const int32_t codes[] = {106,          kRegisterClient,  kChangeQuery, 158,
                           551,          kRegisterClient,  1026,         kUnregisterClient,
                           kChangeQuery, kUnregisterClient};
  for (int32_t code : codes) {
    Message m = builder.MakeRequest(code, {int32_t(code * 3), -1});
    if (code == 551) m = builder.MakeRawRequest(code, Bytes(700, 0x5C));
    AppendMessage(m, stream);
  }
  // Sends the stream whole without a generator, otherwise in pieces of 1 to 143 bytes that can cut
  // headers and data anywhere. Everything is sent before the first reply is read.
  auto run = [&](std::mt19937* rng) {
    ProtocolClient c(4, Id(4));
    EXPECT_EQ(c.Connect("127.0.0.1", server.port()), ClientStatus::kOk);
    for (size_t off = 0; off < stream.size();) {
      size_t n =
          rng ? std::min<size_t>(stream.size() - off, 1 + (*rng)() % 143) : stream.size() - off;
      EXPECT_EQ(c.SendBytes(std::span(stream).subspan(off, n)), ClientStatus::kOk);
      off += n;
    }
    Bytes replies;
    for (size_t i = 0; i < std::size(codes); ++i) {
      Message r;
      EXPECT_EQ(c.ReadReply(r, 2000ms), ClientStatus::kOk) << i;
      AppendMessage(r, replies);
    }
    return replies;
  };
  Bytes whole = run(nullptr);
  // More than ten bare headers means that some reply carried data, so the comparison covers more
  // than headers.
  ASSERT_GT(whole.size(), std::size(codes) * kHeaderSize);
  // The fixed seed repeats the same splits on every run, so a failing round can be reproduced.
  std::mt19937 rng(2024);
  for (int round = 0; round < 10; ++round) ASSERT_EQ(run(&rng), whole) << "round " << round;
}

TEST(ServerAbuse, PeersThatVanishDoNotHurtTheServer) {
  test::LoopbackServer server;
  ProtocolClient builder(5, Id(5));
  Bytes burst;
  AppendMessage(builder.MakeRequest(kRegisterClient), burst);
  // With the registration this makes 2001 requests per connection, whose replies nobody reads.
  for (int i = 0; i < 2000; ++i) AppendMessage(builder.MakeRequest(kChangeQuery), burst);
  for (int round = 0; round < 20; ++round) {
    int fd = RawConnect(server.port());
    ASSERT_GE(fd, 0);
    ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
    // Unread replies make the close a reset; the server's sends then fail.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
  }
  // Closing mid-frame after a request: the answer and the raw text go to
  // a peer that is gone.
  ProtocolClient normal(6, Id(6));
  ASSERT_EQ(normal.Connect("127.0.0.1", server.port()), ClientStatus::kOk);
  int32_t status;
  // The dead peers' bursts may still be worked off (slowly under the
  // sanitizers on two cores): what counts is that the server answers.
  ASSERT_EQ(normal.Register(status, 20000ms), ClientStatus::kOk);
  EXPECT_EQ(status, 0);
}

TEST(ServerAbuse, EndOfStreamMidFrameGetsTheRawTextAndTheClose) {
  test::LoopbackServer server;
  ProtocolClient c(8, Id(8));
  ASSERT_EQ(c.Connect("127.0.0.1", server.port()), ClientStatus::kOk);
  Bytes frame = Encoded(c.MakeRawRequest(551, Bytes(100, 1)));
  // The header announces 100 data bytes but only 50 follow. Shutting down just the sending side
  // then ends the stream mid-frame while the client can still read.
  frame.resize(kHeaderSize + 50);
  ASSERT_EQ(c.SendBytes(frame), ClientStatus::kOk);
  ::shutdown(c.fd(), SHUT_WR);
  std::string text;
  ASSERT_EQ(c.ReadUntilClosed(text, 2000ms), ClientStatus::kOk);
  // The answer is bare text rather than a framed message, hence ReadUntilClosed. Its numbers are
  // not this frame's own, and the comparison is exact.
  EXPECT_EQ(text, "error in socket read, expecting 2092 len of data. got -1. len mismatch");
}

}  // namespace
}  // namespace orvik
