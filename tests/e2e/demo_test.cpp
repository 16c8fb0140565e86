// scripts/demo.sh as a newcomer runs it, on this build's programs: it
// gets past a taken port, names the failing drive as the console does,
// fails fast in the simulator's words, ends its drill at the outcome, and
// with --keep leaves both programs running until its stop command.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// Each test hands this helper a fresh temporary directory and the script's arguments, then judges
// the run by its exit status and by text found in the captured output. Settings from the caller,
// such as a port, come first in the environment; the program directory and TMPDIR are added for
// every run. Two tests go further: they cut a path out of the printed text with a regular
// expression and use it, to look for a log that was kept or to probe and stop the programs left
// running.
RunResult Demo(const TempRoot& tmp, const std::vector<std::string>& args,
               std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {SourcePath("scripts/demo.sh")};
  argv.insert(argv.end(), args.begin(), args.end());
  env.push_back("ORVIK_DEMO_BIN=" + std::string(ORVIK_BIN_DIR));
  env.push_back("TMPDIR=" + tmp.path());
  return RunProgram(argv, env, 120s);
}

// A listening socket on some loopback port; closed at the end.
struct TakenPort {
  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
  // back. If a call fails, `port` stays 0, which the test asserts against.
  TakenPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
  }
  ~TakenPort() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

TEST(Demo, ATakenPortStillGivesADrillThatEndsAtTheOutcome) {
  TempRoot tmp;
  TakenPort taken;
  ASSERT_NE(taken.port, 0);
  RunResult r =
      Demo(tmp, {"--scenario", SourcePath("sim/scenarios/raid0.json"), "--fail", "port:2"},
           {"ORVIK_DEMO_PORT=" + std::to_string(taken.port)});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("== Fire drill: controller 0 PORT # 2 (serial Y210H7KE) fails\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("The logical drive went Offline"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("no daemon is listening"), std::string::npos) << r.out;
}

TEST(Demo, ABadScenarioFailsFastInTheSimulatorsWordsAndKeepsTheRoot) {
  TempRoot tmp;
  // Array and object are both left open, so the parser runs into the end of the text.
  WriteFile(tmp / "bad.json", "{\"controllers\": [");
  const auto start = std::chrono::steady_clock::now();
  RunResult r = Demo(tmp, {"--scenario", tmp / "bad.json"});
  // Far below the 120 s that Demo allows, so a script that sat waiting for a simulator already
  // gone would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("orvik-sim: scenario is not valid JSON"), std::string::npos) << r.err;
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(r.out, kept, std::regex("The temporary root stays: (\\S+)")))
      << r.out;
  EXPECT_TRUE(FileExists(kept[1].str() + "/orvik-sim.log"));
}

TEST(Demo, AMirrorAcrossTwoControllersHealsOntoItsSpare) {
  TempRoot tmp;
  RunResult r = Demo(tmp, {"--scenario", SourcePath("sim/scenarios/classic_two_controllers.json")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // No --fail is passed, so the script chooses the drive itself.
  EXPECT_NE(r.out.find("== Fire drill: controller 1 Primary Master (serial C2000B03) fails\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("The logical drive is Optimal again.\n"), std::string::npos) << r.out;
}

TEST(Demo, KeepLeavesBothRunningUntilItsStopCommand) {
  TempRoot tmp;
  RunResult r = Demo(tmp, {"--keep", "--scenario", SourcePath("sim/scenarios/raid0.json")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch stop, exports;
  ASSERT_TRUE(std::regex_search(r.out, stop, std::regex("To stop both: (\\S+)"))) << r.out;
  ASSERT_TRUE(std::regex_search(r.out, exports, std::regex("export ORVIK_ROOT=(\\S+) "))) << r.out;
  const std::string root = exports[1].str();
  // Exit status 2 is expected while the daemon reports the offline array, 3 once no daemon
  // answers.
  auto health = [&] {
    return RunProgram({BinPath("orvikctl"), "check-health"}, {"ORVIK_ROOT=" + root}).status;
  };
  // Asks the simulator on its own socket, without the daemon, so each program's end is seen
  // separately.
  auto simAnswers = [&] {
    return RunProgram(
               {BinPath("orvik-sim"), "ctl", "--socket", root + "/run/orvik-sim.sock", "dump"}, {})
               .status == 0;
  };
  EXPECT_EQ(health(), 2) << "the offline array, from the daemon that kept running";
  EXPECT_TRUE(simAnswers());
  EXPECT_EQ(RunProgram({stop[1].str()}, {}).status, 0);
  // Both conditions must hold in the same look; polling allows for programs that end a moment
  // after the stop command returns.
  EXPECT_TRUE(WaitFor([&] { return health() == 3 && !simAnswers(); }));
}

}  // namespace
}  // namespace orvik::test
