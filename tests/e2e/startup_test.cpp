// The real orvikd binary: command line, pid file, start without a driver.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

// atoi gives 0 for empty or non-numeric text. No running daemon has that number, so a polling
// caller just goes on waiting.
int PidIn(const std::string& path) { return std::atoi(ReadFile(path).c_str()); }

// The DaemonProcess serves for its environment alone and is not launched. It gets no simulator
// socket, which suits calls that end, or are refused, before a driver is needed.
RunResult Orvikd(const TempRoot& root, const std::vector<std::string>& args) {
  DaemonProcess d(root);
  std::vector<std::string> argv = {BinPath("orvikd")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, d.Environment());
}

TEST(Startup, VersionIsPrinted) {
  TempRoot root;
  RunResult r = Orvikd(root, {"ver"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Version 7.24-26\n");
  EXPECT_EQ(Orvikd(root, {"-ver"}).out, "Version 7.24-26\n");
}

TEST(Startup, HelpAndVersionPrintAndStartNothing) {
  TempRoot root;
  const std::pair<const char*, const char*> cases[] = {
      {"--help", "Usage: "}, {"-h", "Usage: "}, {"--version", "orvikd 7.24-26\n"}};
  for (auto [arg, start] : cases) {
    RunResult r = Orvikd(root, {arg});
    EXPECT_EQ(r.status, 0) << arg;
    // rfind() with position 0 looks at the very start and nowhere else, so this means "begins
    // with".
    EXPECT_EQ(r.out.rfind(start, 0), 0u) << arg << ": " << r.out;
    EXPECT_EQ(r.err, "") << arg;
  }
  EXPECT_NE(Orvikd(root, {"--help"}).out.find("--foreground"), std::string::npos);
  // The absence of the log, the syslog copy and the pid file shows that no start was even
  // attempted.
  EXPECT_FALSE(FileExists(root / "var/log/Orvik.log"));
  EXPECT_FALSE(FileExists(root / "syslog.txt"));
  EXPECT_FALSE(FileExists(root / "var/run/Orvik.pid"));
}

TEST(Startup, NonRootIsRefusedBeforeAnythingButHelpAndVersion) {
  TempRoot root;
  // setpriv can give up the user, the group and the extra groups only if the test itself has
  // root's rights.
  auto asNobody = [&](const std::string& arg) {
    return RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                       BinPath("orvikd"), arg},
                      DaemonProcess(root).Environment());
  };
  // The older "ver" and "-ver" are refused along with the rest; just the long options below answer
  // without root. The refusal goes to stdout.
  for (std::string arg : {"-ver", "ver", "stop", "t", "--foreground"}) {
    RunResult r = asNobody(arg);
    EXPECT_EQ(r.status, 1) << arg;
    EXPECT_EQ(r.out, "Try as root\n") << arg;
  }
  RunResult help = asNobody("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << help.out;
  RunResult version = asNobody("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "orvikd 7.24-26\n");
}

TEST(Startup, StopWithoutUsablePidFails) {
  TempRoot root;
  std::string pid = root / "var/run/Orvik.pid";
  // The null entry is the case without a pid file. It works as the first one because nothing has
  // written the file yet; the cast gives the list a single element type.
  for (const char* content : {(const char*)nullptr, "0\n", "text\n"}) {
    if (content) WriteFile(pid, content);
    RunResult r = Orvikd(root, {"stop"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Orvik communication failure\n");
    // A file without a usable number is removed although the stop fails.
    EXPECT_FALSE(FileExists(pid));
  }
}

TEST(Startup, StalePidBlocksStartUntilStop) {
  TempRoot root;
  std::string pid = root / "var/run/Orvik.pid";
  // An id no process can have (above the kernel's pid limit).
  WriteFile(pid, "99999999\n");
  // A number that names no orvikd still blocks a start; "stop" must clear it first. Contrast the
  // file with "0" further down, which blocks nothing.
  RunResult start = Orvikd(root, {});
  EXPECT_EQ(start.status, 2);
  EXPECT_EQ(start.err,
            "Orvik is already running. run '" + BinPath("orvikd") + " -stop' to stop.\n");
  auto lines = ReadLines(root / "var/log/Orvik.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("(WARNING) : Start refused: the pid file names process 99999999, "
                          "which is not orvikd; the pid file is stale"),
            std::string::npos)
      << lines[0];
  RunResult stop = Orvikd(root, {"stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_NE(stop.err.find("removed the stale pid file"), std::string::npos) << stop.err;
  EXPECT_FALSE(FileExists(pid));
}

// `root` is declared first, so it exists before the simulator and the daemon that work in it and
// is destroyed after them. The daemon is left for the test to launch.
class StartupOnSim : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/default.json"))); }

  TempRoot root;
  SimProcess sim{root};
  DaemonProcess daemon{root, sim.socketPath()};
};

TEST_F(StartupOnSim, OfTwoStartsAtOnceOneRunsTheOtherIsRefusedAndStopEndsIt) {
  // The programs detach by forking. As a subreaper, a Linux feature, the test becomes the parent
  // of the orphaned daemon and can collect its exit status.
  EnableSubreaper();
  const std::string pidPath = root / "var/run/Orvik.pid";
  const std::vector<std::string> argv = {BinPath("orvikd")};
  // A race may go well by luck, so it is run twenty times. The rounds share one root, so each also
  // starts on what the last stop left behind.
  for (int round = 0; round < 20; ++round) {
    DaemonProcess started(root, sim.socketPath());
    RunResult a, b;
    std::thread first([&] { a = RunProgram(argv, started.Environment()); });
    std::thread second([&] { b = RunProgram(argv, started.Environment()); });
    first.join();
    second.join();
    // Either start may lose. With a = 2 and b = 0 the refused one is a, the smaller status is 0
    // and the larger 2; two successes or two refusals would break one of the next two checks.
    const RunResult& refused = a.status == 2 ? a : b;
    EXPECT_EQ(std::min(a.status, b.status), 0) << round;
    EXPECT_EQ(std::max(a.status, b.status), 2) << round;
    EXPECT_EQ(refused.err,
              "Orvik is already running. run '" + BinPath("orvikd") + " -stop' to stop.\n");
    const pid_t pid = started.DaemonPid();
    ASSERT_GT(pid, 0) << round;
    EXPECT_TRUE(WaitFor([&] { return PidIn(pidPath) == pid; })) << round;
    auto exit = started.Stop();
    ASSERT_TRUE(exit) << round;
    // This 2 is the exit status of the daemon that was stopped, not that of a refused start.
    EXPECT_EQ(exit->status, 2) << round;
  }
}

TEST_F(StartupOnSim, StopFindsTheDaemonThroughItsLockWhenThePidFileIsLost) {
  ASSERT_EQ(daemon.Launch(), 0);
  const std::string pidPath = root / "var/run/Orvik.pid";
  ASSERT_TRUE(WaitFor([&] { return PidIn(pidPath) == daemon.DaemonPid(); }));
  // With the pid file gone, the refusal of a second start and the success of "stop" can rest on
  // the lock alone.
  ASSERT_EQ(::unlink(pidPath.c_str()), 0);
  RunResult again = Orvikd(root, {});
  EXPECT_EQ(again.status, 2);
  RunResult stop = Orvikd(root, {"stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  auto exit = daemon.WaitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 2);
}

TEST_F(StartupOnSim, AfterKill9StopSignalsNoOtherProcess) {
  ASSERT_EQ(daemon.Launch(), 0);
  std::string pid = root / "var/run/Orvik.pid";
  ASSERT_TRUE(WaitFor([&] { return PidIn(pid) == daemon.DaemonPid(); }));
  // A killed daemon cannot clean up, so its pid file stays behind and the next start is refused.
  daemon.Kill();

  RunResult start = Orvikd(root, {});
  EXPECT_EQ(start.status, 2);
  EXPECT_NE(ReadFile(daemon.LogPath()).find("the pid file is stale"), std::string::npos);

  // The dead daemon's number, now another process's.
  ChildProcess other;
  ASSERT_TRUE(other.Start({"/bin/sleep", "60"}, {}, "/dev/null", "/dev/null"));
  // This imitates the kernel handing the old number to a new process. "stop" must see that it is
  // not an orvikd, remove the file and send no signal.
  WriteFile(pid, std::to_string(other.pid()) + "\n");
  RunResult stop = Orvikd(root, {"stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_NE(stop.err.find("removed the stale pid file"), std::string::npos) << stop.err;
  EXPECT_FALSE(FileExists(pid));
  // An empty result means that the sleep is still running after 200 ms; a signal would normally
  // have ended it by then.
  EXPECT_FALSE(other.Wait(200ms)) << "the other process was signalled";
}

// A datagram socket standing in for systemd's $NOTIFY_SOCKET.
class NotifySocket {
 public:
  // A constructor cannot report failure through ASSERT, so the outcome is kept for bound(), which
  // a test must check before relying on the socket.
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // The object owns the descriptor, so it must not be copied: both copies would close the same
  // number.
  ~NotifySocket() { ::close(fd_); }
  bool bound() const { return bound_; }
  // The next datagram, or "" at the deadline.
  std::string Receive(std::chrono::milliseconds deadline) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout gives 0 and an error -1, and both end as "".
    if (::poll(&p, 1, int(deadline.count())) != 1) return "";
    char buffer[512];
    // A datagram socket hands over one message per call, so two notifications cannot run together;
    // one longer than 512 bytes would be cut.
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, size_t(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(StartupOnSim, ForegroundReportsReadyAndAnUnlockedPidFileOfAnOrvikdIsStillStopped) {
  // The socket must be bound before the daemon starts, or the single notification would have
  // nowhere to go.
  NotifySocket notify(root / "notify.sock");
  ASSERT_TRUE(notify.bound());
  std::vector<std::string> env = daemon.Environment();
  env.push_back("NOTIFY_SOCKET=" + (root / "notify.sock"));
  ChildProcess foreground;
  ASSERT_TRUE(foreground.Start({BinPath("orvikd"), "--foreground", "t", "2"}, env,
                               root / "orvikd.stdout", root / "orvikd.stderr"));
  EXPECT_EQ(notify.Receive(30000ms), "READY=1");
  // No fork: the process started is the daemon.
  EXPECT_EQ(PidIn(root / "var/run/Orvik.pid"), foreground.pid());
  EXPECT_NE(ReadFile(daemon.LogPath()).find("monitoring started"), std::string::npos);

  // A pid file nobody locks, as a daemon from before the lock left it,
  // naming a process that is an orvikd: that one is stopped.
  TempRoot other;
  // The daemon holds its lock in `root`, so a "stop" run in `other` finds no lock and has just the
  // number in the file to go by.
  WriteFile(other / "var/run/Orvik.pid", std::to_string(foreground.pid()) + "\n");
  RunResult stop = RunProgram({BinPath("orvikd"), "stop"}, DaemonProcess(other).Environment());
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.err, "");
  auto exit = foreground.Wait(15000ms);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 2);
  // The daemon takes its own pid file away when it ends, even though the stop came through another
  // root.
  EXPECT_FALSE(FileExists(root / "var/run/Orvik.pid"));
}

TEST(Startup, PidFileWithZeroOrTextDoesNotBlockStart) {
  TempRoot root;
  WriteFile(root / "var/run/Orvik.pid", "0\n");
  DaemonProcess d(root);
  // Launch() reports the starting parent, which succeeds; what became of the daemon itself shows
  // in WaitExit().
  EXPECT_EQ(d.Launch(), 0);
  auto exit = d.WaitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 3);  // got as far as driver detection
}

TEST(Startup, WithoutDriverLogsErrorAndExits3) {
  TempRoot root;
  DaemonProcess d(root);
  // The parent returns 0 before the driver is looked for, so the missing driver is seen in the
  // daemon's own status 3 and in the logs.
  EXPECT_EQ(d.Launch({"f"}), 0);  // the parent side of daemonizing
  auto exit = d.WaitExit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 3);
  std::regex line(
      R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d Quorbyte Orvik \(ERROR\) : Driver is not loaded$)");
  auto lines = ReadLines(d.LogPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  EXPECT_EQ(ReadFile(root / "syslog.txt"), "3 Driver is not loaded\n");
  // A start that failed must not leave a pid file, as that would block the next one as stale.
  EXPECT_FALSE(FileExists(root / "var/run/Orvik.pid"));
  std::string trace = ReadFile(root / "var/log/orvik_messages");
  EXPECT_TRUE(std::regex_match(
      trace, std::regex(R"(\d+:\d+:\d+ orvikd 07\.24-26: Driver is not loaded\n)")))
      << trace;
}

TEST(Startup, InTheForegroundAStartThatEndsSaysWhy) {
  TempRoot root;
  // No parent stands between here, so the status 3 and the reason on stderr reach the caller
  // directly instead of just the log.
  RunResult r = Orvikd(root, {"--foreground"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "orvikd: not started: no driver answered, or the pid file could not be written; " +
                root.path() + "/var/log/Orvik.log says more\n");
}

}  // namespace
}  // namespace orvik::test
