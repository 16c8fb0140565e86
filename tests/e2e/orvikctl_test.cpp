// orvikctl, the real program, against the real orvikd on orvik-sim: the
// status before and after a drive failure, following events (across a
// daemon restart too), every commanding subcommand once done and once
// refused, destructive commands without consent, drive names that do not
// move, the metrics checked by promtool, and the clear error without a
// daemon or when it refuses the console.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/console_on_sim.h"
#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// Nothing runs until a test calls Start() with a scenario; the test without a daemon relies on
// leaving that call out. The helpers read state through the console's own JSON or the simulator's
// dump, so a test judges the program from the outside.
class Orvikctl : public ConsoleOnSim {
 protected:
  Json Status() {
    // Exit statuses from 8 up are health bits and still come with a full report, while 1, 2 and 3
    // are the refusals and errors checked further down. A degraded array with a failed drive gives
    // 8 | 32 = 40, which passes here.
    RunResult r = Ctl({"status", "--json"});
    EXPECT_TRUE(r.status == 0 || r.status >= 8) << "health bits only: " << r.status << r.err;
    // With exceptions turned off, output that is no JSON gives a discarded value, which
    // LogicalDrive0() tests for, instead of ending the test by a throw.
    return Json::parse(r.out, nullptr, false);
  }
  Json LogicalDrive0() {
    Json j = Status();
    // Both unreadable output and an empty list become a null Json, so a polling caller can treat
    // them alike as "not yet". A missing key counts as empty too, because indexing a non-const
    // Json adds it as null.
    return j.is_discarded() || j["logicalDrives"].empty() ? Json() : j["logicalDrives"][0];
  }
  // Waits until logical drive 0 has `state` and, when given, runs `operation`
  // ("" for none).
  bool WaitLogicalDrive(int state, const char* operation = nullptr) {
    // A null `operation` accepts whatever is running, "" demands an idle drive and other text must
    // equal the kind. State and operation come from one status report, so both held at the same
    // moment.
    return WaitFor(
        [&] {
          Json ld = LogicalDrive0();
          if (ld.is_null() || ld["state"] != state) return false;
          if (!operation) return true;
          return *operation ? ld["operation"].is_object() && ld["operation"]["kind"] == operation
                            : ld["operation"].is_null();
        },
        30000ms);
  }
  static int Count(const std::string& text, const std::string& piece) {
    int n = 0;
    // The search moves on by one character after a hit, so overlapping hits count as well: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
  // Driver requests with command code `code` the simulator has answered.
  int Requests(int code) {
    // The dump keys its counters by the code as decimal text. A code without a counter yields 0,
    // while -1 says that the dump itself failed, so a caller must rule out -1 before comparing two
    // readings.
    auto [ok, text] = sim.Ctl({"dump"});
    Json d = Json::parse(text, nullptr, false);
    if (!ok || d.is_discarded()) return -1;
    return d["requests"].value(std::to_string(code), 0);
  }
  int DriveWithState(const Json& status, const std::string& stateText) {
    // The first match wins. Without one the test is marked as failed but goes on with -1, as a
    // helper that returns a value cannot use ASSERT. `status` is const, so "drives" must be
    // present in it.
    for (const Json& d : status["drives"])
      if (d["stateText"] == stateText) return d["number"];
    ADD_FAILURE() << "no drive is " << stateText;
    return -1;
  }
};

TEST_F(Orvikctl, FireDrillSeenInStatusEventsAndMetrics) {
  Start(SourcePath("sim/scenarios/default.json"));
  RunResult table = Ctl({"status"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("Logical Drive#0  Raid 1  78124 MB  Optimal"));
  EXPECT_THAT(table.out, HasSubstr("Hot Spare"));
  Json before = Status();
  ASSERT_EQ(before["drives"].size(), 4u);
  ASSERT_EQ(before["logicalDrives"][0]["members"].size(), 2u);
  // Members are listed by drive number. The number is taken from the report instead of being
  // written down, since the daemon assigns it.
  const int victim = before["logicalDrives"][0]["members"][1];

  ChildProcess follow;
  // The follower has to run beside the test, so it is a child process writing to files that can be
  // read while it lives. It starts before the failure so as to see the event arrive.
  ASSERT_TRUE(follow.Start({BinPath("orvikctl"), "events", "--follow", "--interval", "0.2"},
                           daemon.Environment(), root / "follow.out", root / "follow.err"));
  // The speed is set ahead of the failure because the rebuild onto the hot spare starts by itself
  // and has to end within the 30 s of WaitLogicalDrive().
  ASSERT_TRUE(sim.Ctl({"speed", "20000000"}).first);
  // The failing drive: position 1 holds the second member of the default.
  ASSERT_TRUE(sim.Ctl({"drive-state", "0", "1", "2"}).first);
  EXPECT_TRUE(WaitFor(
      [&] {
        return ReadFile(root / "follow.out")
                   .find("Drive#" + std::to_string(victim) +
                         " (PORT # 2) went from Online to "
                         "Failed.") != std::string::npos;
      },
      20000ms))
      << ReadFile(root / "follow.out") << ReadFile(root / "follow.err");
  // Following has no end of its own, so the interrupt is the regular way out and must count as
  // success.
  follow.Signal(SIGINT);
  auto ended = follow.Wait(5000ms);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0) << "an interrupt ends following cleanly";

  // These readings and the "Degraded" check below hold just until the rebuild is done, so they
  // come before the wait for state 0.
  Json after = Status();
  EXPECT_NE(after["logicalDrives"][0]["state"], 0);
  for (const Json& d : after["drives"]) {
    if (d["number"] == victim) {
      EXPECT_EQ(d["stateText"], "Failed");
    }
  }
  EXPECT_THAT(Ctl({"status"}).out, HasSubstr("Degraded"));

  // The automatic rebuild onto the hot spare brings it back.
  EXPECT_TRUE(WaitLogicalDrive(0, ""));
  // A new console run must find the same history that the follower saw live. It comes after the
  // wait because the "completed" record exists only once the rebuild is over.
  RunResult events = Ctl({"events"});
  EXPECT_THAT(events.out, HasSubstr("Logical Drive#0 went from Optimal to Degraded."));
  EXPECT_THAT(events.out, HasSubstr("Rebuild started: "));
  EXPECT_THAT(Ctl({"activity"}).out, HasSubstr("Rebuild of Logical Drive#0 completed."));

  RunResult metrics = Ctl({"metrics"});
  ASSERT_EQ(metrics.status, 0) << metrics.err;
  // The newlines on both sides pin the text to a whole line. Without them a comment line that
  // mentions the metric, or a value such as 10, would match too.
  EXPECT_THAT(metrics.out, HasSubstr("\norvik_up 1\n"));
  EXPECT_THAT(metrics.out, HasSubstr("orvik_drive_state{controller=\"0\",position=\"PORT # "
                                     "2\",state=\"failed\"} 1\n"));
  WriteFile(root / "metrics.prom", metrics.out);
  // Exit status 99 is kept for a missing promtool, so that this is reported apart from metrics
  // that promtool rejects.
  RunResult promtool =
      RunProgram({"/bin/sh", "-c",
                  "command -v promtool >/dev/null || exit 99; promtool check metrics < " +
                      (root / "metrics.prom")},
                 {});
  ASSERT_NE(promtool.status, 99) << "promtool is missing: scripts/setup.sh installs the "
                                    "Debian package prometheus";
  EXPECT_EQ(promtool.status, 0) << promtool.out << promtool.err;
}

TEST_F(Orvikctl, EveryCommandOnceDoneAndOnceRefused) {
  // The steps below form one chain: each finds the array as the one before left it, so they cannot
  // be reordered freely.
  Start(SmallScenario());
  Json status = Status();
  // std::to_string is overloaded for the number types, so the Json value has to become an int
  // first.
  const std::string member = std::to_string(int(status["logicalDrives"][0]["members"][1]));
  const std::string ready = std::to_string(DriveWithState(status, "Ready"));
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string text;  // stdout when done, stderr when refused
  };
  auto Run = [&](const Step& s) {
    // A status of 0 makes stdout the stream to search, anything else stderr. The checks are
    // EXPECTs, so one wrong step still lets the later ones run.
    RunResult r = Ctl(s.args);
    EXPECT_EQ(r.status, s.status) << s.args[0] << "\n" << r.out << r.err;
    EXPECT_THAT(s.status == 0 ? r.out : r.err, HasSubstr(s.text)) << s.args[0];
  };
  // The refusals come first, while the array is untouched. "fail" goes without --yes here, and the
  // answer must be the daemon's refusal, not the console's demand for consent.
  for (const Step& s : std::vector<Step>{
           {{"rebuild", "7"}, 1, "the daemon knows no logical drive 7"},
           {{"stop", "7"}, 1, "the daemon knows no logical drive 7"},
           {{"fail", ready}, 1, "the daemon refused to fail Drive#" + ready},
           {{"spare", "0"}, 1, "the daemon refused to make a hot spare of Drive#0"},
           {{"restore", "0"}, 1, "the daemon refused to restore Drive#0"},
           {{"rebuild-drive", "0"}, 1, "the daemon refused to start a rebuild onto Drive#0"},
       })
    Run(s);

  // The simulator is slowed so that the check is still running when the second "check", the status
  // query, the "init" and the "stop" arrive.
  ASSERT_TRUE(sim.Ctl({"speed", "10000"}).first);  // a check takes some 12 s
  Run({{"check", "0"}, 0, "Consistency check of Logical Drive#0 started."});
  Run({{"check", "0"}, 1, "already runs on Logical Drive#0; nothing was sent"});
  {
    // Just started: no estimate yet, and none is made up.
    Json ld = LogicalDrive0();
    ASSERT_TRUE(ld["operation"].is_object()) << ld.dump();
    // Progress may have left 0 by the time the status is read, and then an estimate is allowed.
    // Null is therefore demanded just at 0.
    if (ld["operation"]["progressPercent"] == 0) {
      EXPECT_TRUE(ld["operation"]["secondsRemaining"].is_null()) << ld.dump();
    }
  }
  // With --yes given, consent is not what stops this: the daemon turns it down while the check
  // runs.
  Run({{"init", "0", "--yes"},
       1,
       "the daemon refused to start an initialization of Logical Drive#0"});
  Run({{"stop", "0"}, 0, "Consistency check of Logical Drive#0 stopped."});
  // The initialization that was refused during the check is tried again below, so the drive must
  // be idle first.
  ASSERT_TRUE(WaitLogicalDrive(0, ""));
  Run({{"raw", "231", "0", "1", "--yes"}, 0, "status 0 (success)"});  // fast initialization
  Run({{"init", "0", "--yes"}, 0, "Initialization of Logical Drive#0 started."});
  ASSERT_TRUE(WaitLogicalDrive(0, ""));

  // Failing the second member leaves state 2, degraded. With nothing running, that is the starting
  // point for "restore" and, after the second failure, for "rebuild-drive".
  Run({{"fail", member, "--yes"},
       0,
       "Drive#" + member + " at controller 0 PORT # 2 (serial Y210H7KE) is now failed."});
  ASSERT_TRUE(WaitLogicalDrive(2, ""));
  Run({{"restore", member},
       0,
       "Drive#" + member + " at controller 0 PORT # 2 (serial Y210H7KE) was restored."});
  ASSERT_TRUE(WaitLogicalDrive(0, ""));
  // This is the same drive again, now named by its port and with the short form of --yes.
  Run({{"fail", "-y", "port:2"}, 0, "is now failed."});
  ASSERT_TRUE(WaitLogicalDrive(2, ""));
  Run({{"rebuild-drive", member},
       0,
       "Rebuild onto Drive#" + member + " at controller 0 PORT # 2 (serial Y210H7KE) started."});
  // The rebuild must show in the status before it is stopped; otherwise "stop" might find nothing
  // running.
  ASSERT_TRUE(WaitLogicalDrive(2, "rebuild"));
  Run({{"stop", "0", "--yes"}, 0, "Rebuild of Logical Drive#0 stopped."});
  ASSERT_TRUE(WaitLogicalDrive(2, ""));
  Run({{"rebuild", "0"}, 0, "Rebuild of Logical Drive#0 started."});
  Run({{"rebuild", "0"}, 1, "already runs on Logical Drive#0; nothing was sent"});
  // The daemon's log is the independent witness here, since "nothing was sent" is merely what the
  // console says of itself.
  EXPECT_EQ(Count(ReadFile(daemon.LogPath()), "Rebuilding Source drive"), 2)
      << "the one by rebuild-drive and the first rebuild; the second sent nothing";
  // The rebuild begun above is still going at the slow speed; raising it now lets that rebuild
  // finish within the wait.
  ASSERT_TRUE(sim.Ctl({"speed", "1000000000"}).first);
  ASSERT_TRUE(WaitLogicalDrive(0, ""));
  // The spare is made last. With a hot spare at hand a failed member is rebuilt automatically, as
  // the first test shows, and the waits for a degraded but idle drive above would not hold.
  Run({{"spare", ready},
       0,
       "Drive#" + ready + " at controller 0 PORT # 1 (serial Y220H7KE) is now a hot spare."});

  RunResult activity = Ctl({"activity", "--json"});
  Json a = Json::parse(activity.out, nullptr, false);
  ASSERT_FALSE(a.is_discarded()) << activity.out << activity.err;
  std::vector<std::string> texts;
  for (const Json& r : a["records"]) texts.push_back(r["text"]);
  // The superset match ignores order and further records, such as those left by "fail" and
  // "restore".
  EXPECT_THAT(texts,
              ::testing::IsSupersetOf({"Consistency check of Logical Drive#0 started.",
                                       "Consistency check of Logical Drive#0 stopped on request.",
                                       "Initialization of Logical Drive#0 completed.",
                                       "Rebuild of Logical Drive#0 stopped on request.",
                                       "Rebuild of Logical Drive#0 completed."}));

  Run({{"settings", "set", "errorThreshold=7", "autoRebuild=off"}, 0, "Settings saved."});
  // Status 2 marks a command line that is wrong in itself, as opposed to 1 for a command that was
  // refused.
  Run({{"settings", "set", "reservedWord=1"}, 2, "reservedWord is reserved"});
  Json settings = Json::parse(Ctl({"settings", "--json"}).out);
  // Both settings came from one command. "off" reads back as 0, and pollInterval, which was not
  // named, must read 1.
  EXPECT_EQ(settings["errorThreshold"], 7);
  EXPECT_EQ(settings["autoRebuild"], 0);
  EXPECT_EQ(settings["pollInterval"], 1);
  Json ce = Json::parse(Ctl({"controller-events", "--json"}).out);
  EXPECT_EQ(ce["count"], 3);
  EXPECT_EQ(ce["events"][0]["entry"], "01000000010000000000000000000000") << "oldest first";
}

TEST_F(Orvikctl, DestructiveCommandWithoutYesSendsNothing) {
  Start(SmallScenario());
  const Json before = Status();
  const std::string member = std::to_string(int(before["logicalDrives"][0]["members"][1]));
  // The count is taken at the simulator, the far end of the chain, so a command that slipped
  // through would show even if the array looked unchanged.
  const int fails = Requests(42);  // the driver's fail-drive command
  // -1 would mean a failed dump, and two failed dumps would compare as equal below and prove
  // nothing.
  ASSERT_GE(fails, 0);
  EXPECT_EQ(Ctl({"status"}).status, 0) << "optimal";
  RunResult refused = Ctl({"fail", member});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("Logical Drive#0 will lose its last redundancy"));
  EXPECT_THAT(refused.err, HasSubstr("give --yes"));
  EXPECT_EQ(Requests(42), fails) << "no fail-drive command reached the driver";
  EXPECT_EQ(LogicalDrive0()["state"], 0);

  RunResult done = Ctl({"fail", "--yes", member});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(Requests(42), fails + 1);
  EXPECT_TRUE(WaitLogicalDrive(2));
  RunResult status = Ctl({"status"});
  // 8 | 32 is 40. "check-health" grades the same condition on another scale: 1 with WARNING for
  // degraded, 2 once the drive is offline.
  EXPECT_EQ(status.status, 8 | 32) << "degraded, a drive failed";
  RunResult health = Ctl({"check-health"});
  EXPECT_EQ(health.status, 1);
  EXPECT_THAT(health.out, HasSubstr("ORVIK WARNING - Logical Drive#0 Degraded"));

  const std::string last = std::to_string(int(before["logicalDrives"][0]["members"][0]));
  // The same command on the remaining member must warn of something worse, because no copy of the
  // data would be left.
  RunResult offline = Ctl({"fail", last});
  EXPECT_EQ(offline.status, 1);
  EXPECT_THAT(offline.err, HasSubstr("Logical Drive#0 will go Offline: all data on it becomes "
                                     "unreachable"));
  ASSERT_EQ(Ctl({"fail", last, "--yes"}).status, 0);
  // Offline takes the place of degraded instead of adding to it: 16 | 32 = 48 is expected, not 8 |
  // 16 | 32 = 56. The status is polled, as the daemon may notice the change a little later.
  EXPECT_TRUE(WaitFor([&] { return Ctl({"status"}).status == (16 | 32); }, 20000ms))
      << Ctl({"status"}).out;
  EXPECT_EQ(Ctl({"check-health"}).status, 2);
}

TEST_F(Orvikctl, DrivesKeepTheirNamesWhenOthersComeAndGo) {
  Start(SmallScenario());
  Json status = Status();
  std::string readySerial;
  int ready = -1;
  // The drive is found by its position, and its serial is kept as the name that must survive the
  // renumbering.
  for (const Json& d : status["drives"])
    if (d["position"] == "PORT # 3") {
      readySerial = d["serial"];
      ready = d["number"];
    }
  ASSERT_FALSE(readySerial.empty());
  // Position code 2 is PORT # 1: pulling it renumbers the drive at PORT # 3.
  ASSERT_TRUE(sim.Ctl({"remove-drive", "0", "2"}).first);
  // The removal must be seen before the new drive goes in; a pull and an insertion between two
  // looks of the daemon could pass for no change.
  ASSERT_TRUE(WaitFor([&] { return Status()["drives"].size() == 3; }, 20000ms));
  // State 255 is Ready, as the restart test below shows by its event text.
  ASSERT_TRUE(sim.Ctl({"insert-drive", "0", "2", "--size-kib", "65536", "--state", "255"}).first);
  ASSERT_TRUE(WaitFor([&] { return Status()["drives"].size() == 4; }, 20000ms));

  RunResult events = Ctl({"events"});
  EXPECT_THAT(events.out, ::testing::ContainsRegex("Drive#[0-9]+ \\(PORT # 1\\) was removed"));
  EXPECT_THAT(events.out, ::testing::ContainsRegex("Drive#[0-9]+ \\(PORT # 1\\) was inserted"));
  // The drive that stayed put was renumbered, and that must not be reported as a removal or an
  // insertion.
  EXPECT_THAT(events.out, ::testing::Not(HasSubstr("(PORT # 3) was")));
  const std::string log = ReadFile(daemon.LogPath());
  EXPECT_THAT(log, HasSubstr("Physical drive 'PORT # 1' removed"));

  RunResult bySerial = Ctl({"spare", "serial:" + readySerial});
  EXPECT_EQ(bySerial.status, 0) << bySerial.err;
  EXPECT_THAT(bySerial.out, HasSubstr(" at controller 0 PORT # 3 (serial " + readySerial +
                                      ") is now a hot spare."));
  // Naming the drive by port after the spare was made by serial shows that both names lead to the
  // same drive.
  EXPECT_EQ(Ctl({"spare", "port:3"}).status, 1) << "a hot spare already";
  EXPECT_THAT(Ctl({"status"}).out, HasSubstr(readySerial));
  (void)ready;
}

TEST_F(Orvikctl, FollowingEventsSurvivesADaemonRestart) {
  Start(SmallScenario());
  ChildProcess follow;
  ASSERT_TRUE(follow.Start({BinPath("orvikctl"), "events", "--follow", "--interval", "0.2"},
                           daemon.Environment(), root / "follow.out", root / "follow.err"));
  // The whole file is searched from its start, so each text waited for must be one that cannot
  // have appeared earlier.
  auto followed = [&](const std::string& text) {
    return WaitFor([&] { return ReadFile(root / "follow.out").find(text) != std::string::npos; },
                   30000ms);
  };
  ASSERT_TRUE(sim.Ctl({"drive-state", "0", "3", "2"}).first);
  // This proves that the follower is connected before the daemon goes away.
  ASSERT_TRUE(followed("went from Ready to Failed.")) << ReadFile(root / "follow.out");
  ASSERT_TRUE(daemon.Stop());
  // The follower must have noticed the loss before the new daemon comes up, or a quick restart
  // might hide the gap.
  ASSERT_TRUE(followed("reconnecting")) << ReadFile(root / "follow.out");
  ASSERT_EQ(daemon.Launch(), 0);
  ASSERT_TRUE(followed("connected to the daemon again")) << ReadFile(root / "follow.out");
  // The event now comes from the new daemon, so seeing it shows that the follower really reads on
  // after reconnecting.
  ASSERT_TRUE(sim.Ctl({"drive-state", "0", "3", "255"}).first);
  EXPECT_TRUE(followed("went from Failed to Ready.")) << ReadFile(root / "follow.out");
  EXPECT_TRUE(followed("the daemon restarted")) << ReadFile(root / "follow.out");
  follow.Signal(SIGINT);
  auto ended = follow.Wait(5000ms);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 0);
}

TEST_F(Orvikctl, MetricsWhenTheDaemonRefusesTheConsole) {
  Start(SmallScenario());
  // The daemon admits loopback peers only: from this machine's other
  // address the console is a remote peer and is closed at once.
  RunResult addresses = RunProgram({"/bin/sh", "-c", "hostname -I 2>/dev/null"}, {});
  std::string address;
  // Words end at a blank or newline. One with a dot that does not start with "127." stops the loop
  // and stays in `address`; others, such as IPv6 addresses, are cleared.
  for (char c : addresses.out) {
    if (c == ' ' || c == '\n') {
      if (address.find('.') != std::string::npos && !address.starts_with("127.")) break;
      address.clear();
    } else {
      address += c;
    }
  }
  // The test is repeated because the loop may also run out without a match, leaving `address`
  // empty or holding an unfinished last word.
  if (address.find('.') == std::string::npos || address.starts_with("127."))
    GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
  RunResult refused = Ctl({"--host", address, "metrics"});
  // The exit status equals that of an absent daemon, so the metrics must tell the two apart: a
  // refusal gives a reason and no orvik_up sample, an absent daemon gives orvik_up 0.
  EXPECT_EQ(refused.status, 3);
  EXPECT_THAT(refused.out, HasSubstr("orvik_scrape_error{reason=\"refused\"} 1\n"));
  EXPECT_THAT(refused.out, ::testing::Not(HasSubstr("\norvik_up ")));
  // The next port stands for one without a daemon. Port 40000 leads to 40001, while 65535 would
  // lead past the last port and so becomes 1.
  RunResult down =
      Ctl({"--port", std::to_string(root.port() + 1 > 65535 ? 1 : root.port() + 1), "metrics"});
  EXPECT_THAT(down.out, HasSubstr("\norvik_up 0\n"));
}

TEST_F(Orvikctl, NoDaemonIsAClearErrorWithExitStatus3) {
  RunResult status = Ctl({"status"});
  EXPECT_EQ(status.status, 3);
  EXPECT_EQ(status.out, "");
  // The whole of stderr is compared, so extra lines would fail the test as well.
  EXPECT_EQ(status.err, "orvikctl: no daemon is listening on 127.0.0.1 port " +
                            std::to_string(root.port()) + " (is orvikd running?)\n");
  RunResult metrics = Ctl({"metrics"});
  EXPECT_EQ(metrics.status, 3);
  // Even on failure the metrics go to stdout, so whoever collects them gets a sample that says
  // "down".
  EXPECT_THAT(metrics.out, HasSubstr("\norvik_up 0\n"));
  // A missing argument is reported with 2 although no daemon runs, so the command line is judged
  // first.
  EXPECT_EQ(Ctl({"check"}).status, 2);
}

// The shipped completion script, as bash runs it for "orvikctl ARGS<Tab>":
// the words it offers, one a line.
std::string Completions(const std::vector<std::string>& env, const std::string& line) {
  // After -c and its text, bash takes the script path as $0 and the line as $1. "read" drops a
  // trailing blank, so an empty word is added for it: "orvikctl rebuild " becomes three words with
  // COMP_CWORD 2. With nothing to offer, printf still prints one newline, hence the "\n" expected
  // below.
  RunResult r = RunProgram(
      {"/bin/bash", "-c",
       "source \"$0\"; COMP_LINE=$1; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<\"$1\"; "
       "[[ $1 == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _orvikctl; "
       "printf '%s\\n' \"${COMPREPLY[@]}\"",
       SourcePath("client/completion/orvikctl.bash"), line},
      env);
  return r.out;
}

TEST_F(Orvikctl, CompletionOffersTheRunningDaemonsDrivesAndLogicalDrives) {
  std::vector<std::string> env = daemon.Environment();
  // The directory with the built programs leads the PATH, so that the orvikctl found there is the
  // one under test.
  env.push_back("PATH=" + std::string(ORVIK_BIN_DIR) + ":/usr/bin:/bin");
  EXPECT_EQ(Completions(env, "orvikctl fail port:"), "\n") << "no daemon: quietly nothing";
  Start(SourcePath("sim/scenarios/default.json"));
  // The prefix "port:" is not repeated in what is offered, just the part after it; the same goes
  // for "serial:".
  EXPECT_EQ(Completions(env, "orvikctl fail port:"), "0\n1\n2\n3\n");
  EXPECT_EQ(Completions(env, "orvikctl spare serial:Y21"), "Y210H7KE\n");
  EXPECT_EQ(Completions(env, "orvikctl rebuild "),
            "--wait\n-w\n--quiet\n-q\n--help\n-h\n--version\n-V\n--host\n-H\n--port\n"
            "-p\n--timeout\n-t\n--json\n-j\n--utc\n-u\n--yes\n"
            "-y\n0\n")
      << "options once, then the logical drives";
  EXPECT_NE(Completions(env, "orvikctl rebuild --wait ").find("\n0\n"), std::string::npos)
      << "rebuild's --wait takes no value";
  EXPECT_EQ(Completions(env, "orvikctl test-alert --wait "), "\n") << "test-alert's does";
}

}  // namespace
}  // namespace orvik::test
