/*
 * Checks the order in which a loop iteration serves, accepts and polls, and how the server treats
 * partial and oversize frames, deadlines and a shortage of descriptors. The fixture joins a real
 * server on a loopback port to a handler and a poll hook that write into one event list, so a test
 * can compare the sequence of requests and polls. Tests call RunOnce() and act as the client
 * between calls, or run the loop on a second thread to test stopping. Deadlines and the poll timer
 * follow a manual clock, while socket waits take real time.
 */
#include "server/main_loop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "server/reply_builders.h"
#include "tests/harness/harness.h"
#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// Answers each request with success and records its packet number. Function code 999 also raises
// the pollNow flag shared with the fixture's PollTimer, which is how a test asks for a poll cycle
// from within a request.
class RecordingHandler final : public RequestHandler {
 public:
  explicit RecordingHandler(DaemonFlags& flags) : flags_(flags) {}
  bool HandleRequest(const Message& request, Message& reply) override {
    events.push_back("req " + std::to_string(request.header.packetNumber));
    if (request.header.functionCode == 999) flags_.pollNow = true;
    ResetReply(reply);
    SetTextReply(reply, kReplySuccess, "ok");
    return true;
  }
  bool HandleInBatch(const Message& request, Message& reply, RememberedClient&) override {
    return HandleRequest(request, reply);
  }
  std::vector<std::string> events;

 private:
  DaemonFlags& flags_;
};

// A frame with its header as announced; the data bytes are zero, and only
// as many as fit the data area are appended.
Bytes Frame(int32_t packet, int32_t code, uint32_t dataLength = 0) {
  MessageHeader h;
  h.source = 3;
  h.packetNumber = packet;
  h.functionCode = code;
  h.dataLength = dataLength;
  // An announced length of 4294967295 still allocates only 44 + 2048 = 2092 bytes, while the
  // header keeps the announced length for the server to judge.
  Bytes b(kHeaderSize + std::min<size_t>(dataLength, kMaxDataSize), 0);
  EncodeHeader(h, b.data());
  return b;
}

Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); }

class MainLoopTest : public ::testing::Test {
 protected:
  explicit MainLoopTest(std::chrono::milliseconds deadline = 10000ms)
      : env_(EnvSettings{root_.path(), "", "", "file:" + root_ / "syslog"}),
        log_(env_),
        handler_(flags_),
        server_(log_, handler_, Settings(), Options(deadline, clock_)),
        timer_(flags_, clock_),
        loop_(server_, timer_,
              MainLoopHooks{[] { return 1; }, [this] { handler_.events.push_back("poll"); },
                            nullptr}) {
    EXPECT_EQ(server_.OpenListenSocket(), 0);
  }
  ~MainLoopTest() override {
    for (int fd : clients_) ::close(fd);
  }
  static ServerSettings Settings() {
    ServerSettings s;
    // Port 0 lets the kernel choose a free port, which Connect() then asks the server for, so test
    // runs side by side do not collide.
    s.port = 0;
    return s;
  }
  static ServerOptions Options(std::chrono::milliseconds deadline, const TimeSource& clock) {
    ServerOptions o;
    o.clock = &clock;
    o.bindAddress = INADDR_LOOPBACK;
    o.frameDeadline = deadline;
    return o;
  }

  // connect() completes once the kernel has queued the connection, before the server accepts it,
  // so a test can connect and then run the loop on the same thread. The fixture closes the
  // descriptor.
  int Connect() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server_.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    clients_.push_back(fd);
    return fd;
  }
  static void Send(int fd, const Bytes& b) {
    ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
  }
  // Everything the server sends until it closes or `n` bytes are in.
  static std::string Receive(int fd, size_t n, std::chrono::milliseconds timeout = 2000ms) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + timeout;
    // Asking for more than can come, as with 1000 for a 44-byte reply, waits for the server's
    // close; asking for the exact size returns while the connection stays open.
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
      char buf[4096];
      ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) break;
      out.append(buf, size_t(r));
    }
    return out;
  }
  static bool ClosedByServer(int fd, std::chrono::milliseconds timeout = 2000ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) <= 0) return false;
    char c;
    // Unread bytes count as not closed, so replies have to be received first. A reset counts as
    // closed, like an end of stream.
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  }
  // Iterations until the condition holds (each one returns at once when
  // something is ready).
  void RunUntil(const std::function<bool()>& done, int maxIterations = 50) {
    // The bound makes a condition that never comes true fail in the checks that follow instead of
    // hanging the test.
    for (int i = 0; i < maxIterations && !done(); ++i) loop_.RunOnce();
  }
  std::string LogText() { return test::ReadFile(root_ / "var/log/Orvik.log"); }

  // The order matters: members are built from ones above them (server_ from log_, handler_ and
  // clock_, loop_ from server_ and timer_), and destruction runs the other way.
  test::TempRoot root_;
  Env env_;
  MessageLog log_;
  DaemonFlags flags_;
  RecordingHandler handler_;
  // Stands still unless a test moves it: the server's deadlines and the
  // poll timer both run on it.
  test::ManualClock clock_;
  MessageServer server_;
  PollTimer timer_;
  MainLoop loop_;
  std::vector<int> clients_;
};

TEST_F(MainLoopTest, MessageSentWithTheConnectIsServedInTheNextIteration) {
  int fd = Connect();
  Send(fd, Frame(1, 106));
  // Copied, because the next RunOnce() overwrites the record it returned. The connection was not
  // yet in the epoll set during this wait, so its request is left for the second call.
  MainLoop::Iteration first = loop_.RunOnce();
  EXPECT_TRUE(first.accepted);
  EXPECT_TRUE(first.served.empty());
  EXPECT_EQ(handler_.events, (std::vector<std::string>{"poll"})) << "first timer test fires";
  MainLoop::Iteration second = loop_.RunOnce();
  EXPECT_FALSE(second.accepted);
  EXPECT_EQ(second.served.size(), 1u);
  EXPECT_EQ(handler_.events, (std::vector<std::string>{"poll", "req 1"}));
  EXPECT_EQ(Receive(fd, kHeaderSize + 3).size(), kHeaderSize + 3);
}

TEST_F(MainLoopTest, ReadyClientsAreServedInAscendingDescriptorOrder) {
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) {
    fds.push_back(Connect());
    ASSERT_TRUE(loop_.RunOnce().accepted);
  }
  handler_.events.clear();
  // Sent newest first; served oldest (lowest descriptor) first.
  for (int i = 3; i >= 0; --i) Send(fds[size_t(i)], Frame(10 + i, 106));
  MainLoop::Iteration it = loop_.RunOnce();
  ASSERT_EQ(it.served.size(), 4u);
  EXPECT_TRUE(std::is_sorted(it.served.begin(), it.served.end()));
  EXPECT_EQ(handler_.events, (std::vector<std::string>{"req 10", "req 11", "req 12", "req 13"}));
}

TEST_F(MainLoopTest, PollNowRunsAPollCycleRightAfterTheRequest) {
  int fd = Connect();
  loop_.RunOnce();  // accept, first poll
  // The request raises pollNow while it is served, and the timer is tested after serving in the
  // same iteration, so "poll" follows "req 1" with the clock unmoved. Request 2 finds neither the
  // flag nor an elapsed interval.
  Send(fd, Frame(1, 999));
  loop_.RunOnce();
  Send(fd, Frame(2, 106));
  loop_.RunOnce();
  EXPECT_EQ(handler_.events, (std::vector<std::string>{"poll", "req 1", "poll", "req 2"}));
  clock_.Advance(1000ms);
  Send(fd, Frame(3, 106));
  loop_.RunOnce();
  EXPECT_EQ(handler_.events.back(), "poll") << "the interval has passed";
}

// The clock stands still here, so each wait's time-out is what the loop
// computed from it.
TEST_F(MainLoopTest, TheWaitEndsWhenThePollTimerIsDue) {
  EXPECT_TRUE(loop_.RunOnce().polled) << "first timer test";
  clock_.Advance(400ms);
  int fd = Connect();
  EXPECT_TRUE(loop_.RunOnce().accepted);
  Send(fd, Frame(1, 106));
  MainLoop::Iteration served = loop_.RunOnce();
  EXPECT_EQ(served.served.size(), 1u);
  EXPECT_EQ(served.waitedForMs, 600) << "the rest of the interval, not a whole one";
  clock_.Advance(570ms);  // 970 ms after the poll
  // At 970 ms after the poll, 30 ms remain. The wait really lasts that long, but the manual clock
  // has not moved, so the timer is still not due.
  MainLoop::Iteration idle = loop_.RunOnce();
  EXPECT_EQ(idle.waitedForMs, 30);
  EXPECT_FALSE(idle.polled);
  clock_.Advance(30ms);
  MainLoop::Iteration due = loop_.RunOnce();
  EXPECT_EQ(due.waitedForMs, 0);
  EXPECT_TRUE(due.polled);
}

TEST_F(MainLoopTest, AHugeStoredIntervalPollsEvery98SecondsAndIsWarnedOnce) {
  int stored = 394492488;
  // A second loop on the same server and timer. stored is captured by reference, so the test can
  // change the setting between iterations.
  MainLoop loop(
      server_, timer_,
      MainLoopHooks{[&] { return stored; }, [this] { handler_.events.push_back("poll"); }, nullptr},
      &log_);
  EXPECT_TRUE(loop.RunOnce().polled);
  clock_.Advance(97999ms);
  MainLoop::Iteration before = loop.RunOnce();
  EXPECT_FALSE(before.polled);
  EXPECT_EQ(before.waitedForMs, 1);
  clock_.Advance(1ms);
  EXPECT_TRUE(loop.RunOnce().polled) << "polling goes on at the longest interval a start accepts";
  clock_.Advance(98000ms);
  EXPECT_TRUE(loop.RunOnce().polled);
  const std::string warning =
      "(WARNING) : Poll interval 394492488 is outside 1 to 98 seconds: polls run every 98 "
      "seconds, and the next start will reject the settings file";
  std::string log = LogText();
  size_t first = log.find(warning);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "once, not at every wait";
  // Each of these waits returns at once: the timer is due.
  stored = 7;
  // The accepted value 7 clears the memory of the last warning, and the iteration polls because 98
  // s exceed 7 s. The 200 that follows is used as 98, so it is due exactly.
  clock_.Advance(98000ms);
  loop.RunOnce();
  stored = 200;
  clock_.Advance(98000ms);
  loop.RunOnce();
  EXPECT_NE(LogText().find("Poll interval 200 is outside"), std::string::npos) << "a new value";
}

TEST_F(MainLoopTest, WakeDescriptorsAreReadOnlyWhenReady) {
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int tests = 0;
  MainLoop loop(server_, timer_,
                MainLoopHooks{[] { return 1; }, nullptr,
                              [&] {
                                ++tests;
                                uint64_t v;
                                // Reading the 8-byte counter makes the descriptor unready again,
                                // and the hook asks for a stop only if it had been written.
                                return ::read(wake, &v, sizeof v) == 8;
                              }});
  // Registered before Run() starts on the other thread. It takes index 2, after the stop eventfds
  // of loop_ and loop, so its readiness arrives as the value 4 in the wake mask.
  loop.AddWakeDescriptor(wake);
  int fd = Connect();
  std::thread run([&] { loop.Run(); });
  // Traffic alone does not test the stop.
  for (int packet = 1; packet <= 3; ++packet) {
    Send(fd, Frame(packet, 106));
    EXPECT_EQ(Receive(fd, kHeaderSize + 3).size(), kHeaderSize + 3);
  }
  uint64_t one = 1;
  ASSERT_EQ(::write(wake, &one, sizeof one), 8);
  run.join();
  EXPECT_EQ(tests, 1);
  ::close(wake);
}

TEST_F(MainLoopTest, OnlyAFrameWhoseDataIsOnItsWayHoldsAMessageBuffer) {
  int fd = Connect();
  loop_.RunOnce();
  // 44 + 10 = 54 bytes, sent in three pieces. After 20 bytes the header is incomplete and no
  // buffer is held; after 46 the header and 2 data bytes are in, so one is; byte 54 completes the
  // frame and gives it back.
  const Bytes frame = Frame(1, 106, 10);
  struct Step {
    size_t from, to;
    size_t buffers;
  } steps[] = {{0, 20, 0}, {20, 46, 1}, {46, 54, 0}};
  for (const Step& step : steps) {
    Send(fd,
         Bytes(frame.begin() + std::ptrdiff_t(step.from), frame.begin() + std::ptrdiff_t(step.to)));
    loop_.RunOnce();
    EXPECT_EQ(server_.framesInProgress(), step.buffers) << "after byte " << step.to;
  }
  EXPECT_EQ(Receive(fd, kHeaderSize + 3).size(), kHeaderSize + 3);
  Send(fd, Frame(2, 106));
  loop_.RunOnce();
  EXPECT_EQ(server_.framesInProgress(), 0u) << "a whole frame is read in place";
  EXPECT_EQ(handler_.events, (std::vector<std::string>{"poll", "req 1", "req 2"}));
}

TEST_F(MainLoopTest, EndOfStreamInsideAFrameGetsTheRawLenMismatchText) {
  // 2092 is the largest frame, 44 + 2048, not what the header announced, so a frame cut inside its
  // header and one cut after 4 of 10 data bytes get the same text.
  const std::string text = "error in socket read, expecting 2092 len of data. got -1. len mismatch";
  for (const Bytes& partial : {Prefix(Frame(1, 106), 20), Prefix(Frame(1, 106, 10), 48)}) {
    int fd = Connect();
    loop_.RunOnce();
    Send(fd, partial);
    ::shutdown(fd, SHUT_WR);
    RunUntil([&] { return server_.connectionCount() == 0; });
    EXPECT_EQ(Receive(fd, 1000), text);
    EXPECT_TRUE(ClosedByServer(fd));
  }
  EXPECT_NE(LogText().find("(ERROR) : " + text), std::string::npos);
  EXPECT_EQ(handler_.events, (std::vector<std::string>{"poll"}));
}

TEST_F(MainLoopTest, OversizeHeaderIsRefusedAndNothingBehindItIsRead) {
  int fd = Connect();
  loop_.RunOnce();
  // 2049 is one byte above the limit. Both 44-byte headers are sent as one block of 88 bytes, so
  // the second can already be in the receive buffer when the first is refused.
  Bytes b = Prefix(Frame(77, 106, 2049), kHeaderSize);
  // What follows would be a valid frame if the server read past the header.
  Bytes next = Frame(78, 10);
  b.insert(b.end(), next.begin(), next.end());
  Send(fd, b);
  RunUntil([&] { return server_.connectionCount() == 0; });
  std::string reply = Receive(fd, 1000);
  ASSERT_EQ(reply.size(), kHeaderSize);
  MessageHeader h = DecodeHeader(reinterpret_cast<const uint8_t*>(reply.data()));
  EXPECT_EQ(h.destination, 3);
  EXPECT_EQ(h.source, -1);
  EXPECT_EQ(h.packetNumber, 77);
  EXPECT_EQ(h.functionCode, 106);
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.dataLength, 0u);
  EXPECT_TRUE(ClosedByServer(fd));
  EXPECT_EQ(handler_.events, (std::vector<std::string>{"poll"}));
  EXPECT_NE(LogText().find("(WARNING) : Message of 2049 data bytes refused"), std::string::npos);
}

TEST_F(MainLoopTest, TenThousandOversizeHeadersAddAFewLinesToTheLog) {
  const Bytes oversize = Prefix(Frame(1, 106, 0xFFFFFFFFu), kHeaderSize);
  for (int batch = 0; batch < 100; ++batch) {
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i) {
      int fd = Connect();
      Send(fd, oversize);
      fds.push_back(fd);
    }
    int accepted = 0;
    // A pass takes at most 4 connections, so a batch needs 25 iterations or more. Both conditions
    // are needed: the connection count can fall to 0 while others still wait in the queue.
    for (int i = 0; i < 2000 && (accepted < 100 || server_.connectionCount() > 0); ++i)
      accepted += loop_.RunOnce().accepted;
    ASSERT_EQ(accepted, 100);
    for (int fd : fds) {
      ::close(fd);
      // Taken off the list, or the fixture would close the same number again after another socket
      // may have received it.
      clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
    }
  }
  std::vector<std::string> lines = test::ReadLines(root_ / "var/log/Orvik.log");
  EXPECT_LE(lines.size(), 3u);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("(WARNING) : Message of 4294967295 data bytes refused, at most 2048 are "
                          "allowed."),
            std::string::npos)
      << lines[0];
}

TEST_F(MainLoopTest, StopEndsRun) {
  int fd = Connect();
  std::thread t([&] { loop_.Run(); });
  // Stopped while running, not before its first iteration.
  Send(fd, Frame(1, 106));
  // The reply proves that the loop is running; a Stop() before Run() would end it without an
  // iteration and leave the events empty.
  EXPECT_EQ(Receive(fd, kHeaderSize + 3).size(), kHeaderSize + 3);
  loop_.Stop();
  t.join();
  // Run() has already consumed the eventfd, so this answer comes from the loop's stored flag.
  EXPECT_TRUE(loop_.StopRequested()) << "a stop stays";
  EXPECT_EQ(handler_.events, (std::vector<std::string>{"poll", "req 1"}));
}

// Out of descriptors, a pending connection is taken off the queue and closed
// instead of keeping the listen socket ready (and the loop spinning).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ORVIK_UNDER_SANITIZERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_UNDER_SANITIZERS 1
#endif

TEST_F(MainLoopTest, ConnectionsBeyondTheDescriptorLimitAreClosed) {
#if defined(ORVIK_UNDER_SANITIZERS)
  // The undefined-behaviour checks built with it need a pipe for each
  // memory probe, which the tight limit refuses: every check would fire.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  int fds[2];
  for (int& fd : fds) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  // dup() returns the lowest free number. If that is 12, the limit becomes 13: descriptor 12 can
  // still be opened, and the accept after it fails with EMFILE.
  const int lowestFree = ::dup(0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowestFree) + 1;  // room for one accepted connection
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server_.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : fds) EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int accepted = 0;
  for (int i = 0; i < 4 && accepted < 2; ++i) accepted += loop_.RunOnce().accepted;
  // Both left the queue, the second by giving up the server's spare descriptor, but only the first
  // became a connection.
  EXPECT_EQ(accepted, 2);
  EXPECT_EQ(server_.connectionCount(), 1u);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(ClosedByServer(fds[1]));
  Send(fds[0], Frame(1, 106));
  loop_.RunOnce();
  EXPECT_EQ(Receive(fds[0], kHeaderSize + 3).size(), kHeaderSize + 3) << "the admitted one works";
  for (int fd : fds) ::close(fd);
}

class ShortDeadlineTest : public MainLoopTest {
 protected:
  ShortDeadlineTest() : MainLoopTest(300ms) {}
};

TEST_F(ShortDeadlineTest, IncompleteFrameIsClosedAtItsDeadline) {
  int idle = Connect();
  loop_.RunOnce();
  int partial = Connect();
  loop_.RunOnce();
  // 10 of the 44 header bytes are enough to start the frame's deadline.
  Send(partial, Prefix(Frame(1, 106), 10));
  // Runs until the partial bytes have been read, so that the deadline is filed before the clock
  // moves.
  for (int i = 0; i < 50 && loop_.RunOnce().served.empty(); ++i) {
  }
  clock_.Advance(299ms);
  loop_.RunOnce();
  EXPECT_EQ(server_.connectionCount(), 2u) << "not before its deadline";
  // 299 + 1 = 300 ms: a deadline counts as passed at the moment it is reached.
  clock_.Advance(1ms);
  loop_.RunOnce();
  EXPECT_EQ(server_.connectionCount(), 1u) << "an idle connection has no deadline";
  EXPECT_TRUE(ClosedByServer(partial));
  Send(idle, Frame(5, 106));
  loop_.RunOnce();
  EXPECT_EQ(Receive(idle, kHeaderSize + 3).size(), kHeaderSize + 3);
}

}  // namespace
}  // namespace orvik
