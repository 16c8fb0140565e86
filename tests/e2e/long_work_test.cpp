// Long work followed to its end by orvikctl against the real orvikd on
// orvik-sim: --wait on a pipe and on a terminal, its exit statuses (done,
// mismatches, stopped elsewhere, daemon gone), check --all, and watch on a
// terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/e2e/console_on_sim.h"
#include "tests/harness/harness.h"
#include "tests/harness/terminal_process.h"

namespace orvik::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test brings up the simulator and the daemon with Start, then sets with Speed how long an
// operation will last: slow when the test must act in the middle of it, fast when it only needs
// the end. Start has to come first, since Speed talks to the running simulator. The console then
// runs in one of three ways: Ctl runs it to its end and captures the output, ChildProcess runs it
// in the background with its output in files the test can poll, and TerminalProcess gives it a
// terminal.
class LongWork : public ConsoleOnSim {
 protected:
  // The durations noted in these tests fit blocks of 512 bytes: the small logical drive of 61440
  // KiB has 122880 of them, which is about 61 s at 2000 a second and about 3 s at 40000.
  void Speed(const char* blocksPerSecond) {
    ASSERT_TRUE(sim.Ctl({"speed", blocksPerSecond}).first);
  }
  // A slow check of logical drive 0 (some 60 s) followed by `waiting`
  // (`check 0 --wait` after `options`), once its first progress line is out.
  void WaitForASlowCheck(ChildProcess& waiting, std::vector<std::string> options = {}) {
    Start(SmallScenario());
    Speed("2000");
    // The options go ahead of the command word: {"--timeout", "2"} gives `--timeout 2 check 0
    // --wait`.
    options.insert(options.end(), {"check", "0", "--wait"});
    ASSERT_TRUE(waiting.Start(CtlLine(options), daemon.Environment(), root / "wait.out",
                              root / "wait.err"));
    // A progress line in the file proves that the check runs and that the console is following it,
    // so whatever the test does next falls in the middle of the wait.
    ASSERT_TRUE(WaitFor(
        [&] {
          return ReadFile(root / "wait.out").find("Logical Drive#0: check") != std::string::npos;
        },
        20000ms))
        << ReadFile(root / "wait.out") << ReadFile(root / "wait.err");
  }
  // The operation running on logical drive `ld` ("" for none), once the
  // daemon says it is `operation`.
  bool WaitOperation(int ld, const std::string& operation) {
    return WaitFor(
        [&] {
          Json j = Json::parse(Ctl({"status", "--json"}).out, nullptr, false);
          // Output that is not JSON counts as "not yet" and is polled again, as is a status that
          // doesn't list the drive.
          if (j.is_discarded()) return false;
          // An idle drive has a null operation. The is_object test has to come before the look at
          // "kind", because indexing a null value of a const Json by key throws.
          for (const Json& l : j["logicalDrives"])
            if (l["number"] == ld)
              return operation.empty()
                         ? l["operation"].is_null()
                         : l["operation"].is_object() && l["operation"]["kind"] == operation;
          return false;
        },
        30000ms);
  }
};

TEST_F(LongWork, RebuildWaitOnAPipePrintsPlainLinesAndStopWaitEndsWhenItHasEnded) {
  Start(SmallScenario());
  Speed("2000");
  ASSERT_EQ(Ctl({"fail", "-y", "port:2"}).status, 0);
  ASSERT_EQ(Ctl({"rebuild-drive", "port:2"}).status, 0);
  // The stop needs a rebuild that is already running; at 2000 blocks a second there is about a
  // minute to catch it.
  ASSERT_TRUE(WaitOperation(0, "rebuild"));
  RunResult stop = Ctl({"stop", "0", "--yes", "--wait"});
  EXPECT_EQ(stop.status, 0) << stop.out << stop.err;
  EXPECT_THAT(stop.out, StartsWith("Rebuild of Logical Drive#0 stopped.\n"));
  EXPECT_THAT(stop.out, EndsWith("Rebuild of Logical Drive#0 has ended.\n"));

  Speed("40000");  // some 3 s
  // The stopped rebuild left the drive unfinished, so the same work can be started again, now by
  // logical drive.
  RunResult r = Ctl({"rebuild", "0", "--wait"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, StartsWith("Rebuild of Logical Drive#0 started.\n"));
  // "unknown" is accepted because a look may come before there is an estimate. The newlines at
  // both ends make the pattern cover a whole line.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\nLogical Drive#0: rebuild [0-9]+%, time left (unknown|[0-9]+s)\n")))
      << r.out;
  EXPECT_THAT(r.out, EndsWith("\nRebuild of Logical Drive#0 completed without errors.\n"));
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "no redrawing on a pipe";
  EXPECT_EQ(r.err, "");
}

TEST_F(LongWork, ACheckThatFindsMismatchesExitsOneWithOneDocument) {
  Start(SmallScenario());
  Speed("40000");
  ASSERT_TRUE(sim.Ctl({"mismatches", "0", "0", "3"}).first);
  RunResult r = Ctl({"check", "0", "--wait", "--json"});
  // The errors below are 0, so the mismatches alone turn the exit status to 1.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The whole output is parsed, so a progress line or a second document beside the first would
  // make this fail.
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << "one document: " << r.out;
  EXPECT_EQ(j["exitStatus"], 1);
  EXPECT_EQ(j["result"], "completed with errors");
  EXPECT_EQ(j["mismatches"], 3);
  EXPECT_EQ(j["errors"], 0);
  EXPECT_EQ(j["message"],
            "Consistency check of Logical Drive#0 completed with 0 errors and 3 "
            "mismatches.");
}

TEST_F(LongWork, AStopByAnotherConsoleEndsTheWaitWithOne) {
  ChildProcess waiting;
  WaitForASlowCheck(waiting);
  // A failed ASSERT inside the helper returns only from the helper; this check ends the test as
  // well.
  if (HasFatalFailure()) return;
  ASSERT_EQ(Ctl({"stop", "0"}).status, 0);
  auto ended = waiting.Wait(20000ms);
  ASSERT_TRUE(ended && ended->exited);
  EXPECT_EQ(ended->status, 1);
  EXPECT_THAT(ReadFile(root / "wait.out"),
              EndsWith("Consistency check of Logical Drive#0 was stopped, not by this console.\n"));
}

TEST_F(LongWork, AnInterruptEndsOnlyTheWaiting) {
  ChildProcess waiting;
  WaitForASlowCheck(waiting);
  if (HasFatalFailure()) return;
  // By default SIGINT would kill orvikctl without a word, so the status 1 and the line on stderr
  // show that it handles the signal itself.
  waiting.Signal(SIGINT);
  auto ended = waiting.Wait(10000ms);
  ASSERT_TRUE(ended && ended->exited);
  EXPECT_EQ(ended->status, 1);
  EXPECT_EQ(ReadFile(root / "wait.err"),
            "orvikctl: stopped waiting; the check of Logical Drive#0 goes on\n");
  EXPECT_TRUE(WaitOperation(0, "check")) << "the check itself still runs";
}

TEST_F(LongWork, TheDaemonGoneMidWaitIsExitThreeWithinTheTimeout) {
  ChildProcess waiting;
  WaitForASlowCheck(waiting, {"--timeout", "2"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(daemon.Stop());
  // Taken after Stop has returned, so the daemon's own shutdown time doesn't count against the
  // limit of 6 s.
  const auto stopped = std::chrono::steady_clock::now();
  auto ended = waiting.Wait(15000ms);
  ASSERT_TRUE(ended && ended->exited);
  EXPECT_EQ(ended->status, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 6s) << "2 s of silence, a look a second";
  // The text is matched in two pieces around the length of the silence, which can differ from run
  // to run.
  EXPECT_THAT(ReadFile(root / "wait.err"), HasSubstr("orvikctl: the daemon has not answered for "));
  EXPECT_THAT(ReadFile(root / "wait.err"),
              HasSubstr("; stopped waiting (this console leaves the check of Logical Drive#0 as "
                        "it is)\n"));
}

TEST_F(LongWork, OnATerminalTheLineIsRedrawnInPlaceAndEndsInAFinalLine) {
  Start(SmallScenario());
  Speed("40000");
  TerminalProcess t;
  ASSERT_TRUE(t.Start(CtlLine({"check", "0", "--wait"}), daemon.Environment()));
  auto ended = t.Wait(30000ms);
  ASSERT_TRUE(ended && ended->exited);
  EXPECT_EQ(ended->status, 0) << t.output();
  const std::string& out = t.output();
  EXPECT_THAT(out, HasSubstr("\rLogical Drive#0  check  ["));
  EXPECT_TRUE(std::regex_search(out, std::regex("\\] +[0-9]+%  time left ")));
  // The spaces allowed after the sentence leave room for blanking out the rest of a longer
  // progress line, and "\r\n" is how a terminal passes on a newline. Nothing may follow it.
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\rConsistency check of Logical Drive#0 completed without errors\\. *\r\n$")))
      << out;
}

TEST_F(LongWork, CheckAllChecksWhatCanTakeACheckAndNamesWhatIsSkipped) {
  Start(SmallScenario([](Json& s) {
    Json& c = s["controllers"][0];
    c["drives"][2]["state"] = 0;
    c["drives"][3]["state"] = 2;
    // A copy and not a reference, so the changes leave logical drive 0 alone and appending to the
    // same array can't invalidate it. It becomes a degraded logical drive on drives 2 and 3, of
    // which 3 has failed (state 2).
    Json second = c["logicalDrives"][0];
    second["number"] = 1;
    second["state"] = 2;
    second["spans"] = Json::array({Json::array({2, 3})});
    c["logicalDrives"].push_back(second);
  }));
  Speed("40000");
  RunResult r = Ctl({"check", "--all"});
  // A skipped drive doesn't spoil the exit status.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Logical Drive#1 skipped: it is degraded (Degraded)\n") != std::string::npos,
            true)
      << r.out;
  EXPECT_THAT(r.out, HasSubstr("Consistency check of Logical Drive#0 started.\n"));
  EXPECT_THAT(r.out, HasSubstr("Consistency check of Logical Drive#0 completed without errors.\n"));
  EXPECT_EQ(r.out.find("of Logical Drive#1 started"), std::string::npos);

  RunResult quiet = Ctl({"check", "--all", "--quiet"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  // With --quiet the "started" and progress lines are gone, and the skipped drive is named after
  // the outcome. The comparison is exact, so any extra line fails.
  EXPECT_EQ(quiet.out,
            "Consistency check of Logical Drive#0 completed without errors.\n"
            "Logical Drive#1 skipped: it is degraded (Degraded)\n");
}

TEST_F(LongWork, WatchRedrawsSoonAfterADriveFailureAndQuitsOnQ) {
  Start(SmallScenario());
  // Ctl captures the output, so watch finds no terminal here; it must refuse and name the
  // alternatives.
  RunResult pipe = Ctl({"watch"});
  EXPECT_EQ(pipe.status, 2);
  EXPECT_THAT(pipe.err, HasSubstr("use \"orvikctl status\" for one look or \"orvikctl events "
                                  "--follow\" to follow changes"));

  TerminalProcess t;
  ASSERT_TRUE(t.Start(CtlLine({"watch"}), daemon.Environment()));
  ASSERT_TRUE(t.WaitOutput(
      [](const std::string& o) { return o.find("Optimal") != std::string::npos; }, 10000ms))
      << t.output();
  // Searches from this offset see only what was drawn after the failure, not the first frames.
  const size_t before = t.output().size();
  ASSERT_TRUE(sim.Ctl({"drive-state", "0", "1", "2"}).first);
  // The daemon sees it within its poll interval (1 s), the view within
  // two seconds after.
  EXPECT_TRUE(t.WaitOutput(
      [&](const std::string& o) { return o.find("Degraded", before) != std::string::npos; },
      3000ms))
      << t.output().substr(before);
  EXPECT_EQ(t.output().find("\033[2J", before), std::string::npos) << "no clearing between frames";
  t.Type("q");
  auto ended = t.Wait(5000ms);
  ASSERT_TRUE(ended && ended->exited);
  // Quitting watch gives the same exit status as a plain status command, here 8 | 32 = 40.
  EXPECT_EQ(ended->status, Ctl({"status"}).status);
  EXPECT_EQ(ended->status, 8 | 32) << "degraded, a failed drive";
}

}  // namespace
}  // namespace orvik::test
