// What keeps a sysadmin from destroying an array by a typo, and what tells
// them its health: confirmation of destructive commands, no second start of
// a running operation, drive names that do not move, exit bits, the
// one-line health check, the metrics' stable labels and scrape errors,
// settings shown honestly, the test alert, the completion script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "client/completion.h"
#include "client/console_commands.h"
#include "client/health.h"
#include "client/status_view.h"
#include "client/testing/handler_channel.h"
#include "log/operation_events.h"
#include "protocol/function_codes.h"

namespace orvik::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The default array: a RAID 1 on ports 0 and 1, a hot spare at port 2, a
// ready drive at port 3, each with a serial.
class Safety : public ::testing::Test {
 protected:
  // The two numbers before each state place the drive: (0,0), (1,0), (0,1) and (1,1) come out as
  // PORT # 0, 1, 2 and 3, the labels the tests below look for. The pointers refer to records
  // inside the bench's world, so a test changes the array by writing through them and the next
  // b.Run works on the changed state.
  Safety() {
    ControllerRecord& c = b.world.AddController(kBusSerialAta, 0x24DF);
    a = &b.world.AddDrive(c, 0, 0, kDriveOnline);
    m = &b.world.AddDrive(c, 1, 0, kDriveOnline);
    spare = &b.world.AddDrive(c, 0, 1, kDriveHotSpare);
    ready = &b.world.AddDrive(c, 1, 1, kDriveReady);
    a->text3 = "SER-A";
    m->text3 = "SER-M";
    spare->text3 = "SER-S";
    // The trailing blanks matter: the drive must be found by its trimmed serial and shown without
    // them in sentences, while the metrics keep them.
    ready->text3 = "SER-R  ";
    ld = &b.world.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal, {a, m});
    ld->size = 79998976;
  }
  std::string N(const PhysicalDriveRecord* d) { return std::to_string(d->number); }
  // Searches the codes recorded since b.codes was last cleared. A test clears the list before the
  // runs it judges, or a request from an earlier run would count.
  bool Asked(int32_t code) {
    return std::find(b.codes.begin(), b.codes.end(), code) != b.codes.end();
  }

  ConsoleBench b;
  PhysicalDriveRecord* a = nullptr;
  PhysicalDriveRecord* m = nullptr;
  PhysicalDriveRecord* spare = nullptr;
  PhysicalDriveRecord* ready = nullptr;
  LogicalDriveRecord* ld = nullptr;
};

// Each case runs the same command three times: without an interactive terminal, with the answer n,
// and with yes. The first two must refuse and name the consequence; only the third may let the
// commanding request through.
TEST_F(Safety, DestructiveCommandsSayWhatHappensAndNeedConsent) {
  struct Case {
    std::vector<std::string> args;
    std::function<void()> setup;
    std::string consequence;
    int32_t code;  // the commanding request
  };
  // The warning depends on the array's state, not just on the command: failing drive a while m is
  // online costs the redundancy, but once m has failed it takes the logical drive offline. The raw
  // case reaches FAIL_DRIVE by its number and must meet the same question as the named command.
  const Case cases[] = {
      {{"init", "0"},
       [] {},
       "Initializing Logical Drive#0 erases all data on it",
       START_INITIALIZATION},
      {{"fail", N(a)},
       [] {},
       "Logical Drive#0 will lose its last redundancy: one more failed drive makes all data on "
       "it unreachable",
       FAIL_DRIVE},
      {{"fail", "serial:SER-A"},
       [&] {
         m->state = kDriveFailed;
         ld->state = kLogicalDriveDegraded;
       },
       "Logical Drive#0 will go Offline: all data on it becomes unreachable",
       FAIL_DRIVE},
      {{"stop", "0"},
       [&] { ld->rebuildRunning = 1; },
       "Stopping the rebuild leaves Logical Drive#0",
       STOP_REBUILD},
      {{"settings", "reset"}, [] {}, "Every setting goes back to its default", RESET_SETTINGS},
      {{"raw", "322", N(a)}, [] {}, "Function code 322 commands the controller", FAIL_DRIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The previous case's setup and its accepted command may have changed the array, so these
    // fields are put back first. This has to come before c.setup(), or it would undo the state the
    // case needs.
    m->state = kDriveOnline;
    ld->state = kLogicalDriveOptimal;
    ld->rebuildRunning = ld->initRunning = 0;
    c.setup();
    b.terminal = ScriptedTerminal{};
    b.codes.clear();
    // With nobody at the terminal to ask, the command must end at once and point to --yes instead
    // of waiting for an answer.
    ConsoleRun refused = b.Run(c.args);
    EXPECT_EQ(refused.status, kExitRefused);
    EXPECT_THAT(refused.err, HasSubstr(c.consequence));
    EXPECT_THAT(refused.err, HasSubstr("give --yes"));
    EXPECT_FALSE(Asked(c.code)) << "nothing is sent without consent";

    b.terminal.interactive = true;
    b.terminal.answers = {"n"};
    ConsoleRun declined = b.Run(c.args);
    EXPECT_EQ(declined.status, kExitRefused);
    EXPECT_THAT(declined.err, HasSubstr(c.consequence));
    EXPECT_THAT(declined.err, HasSubstr(".\nGo ahead? [y/N] "));
    // b.codes has not been cleared since before the first run, so this covers both refusals, and a
    // request found after the third run can only come from the typed yes.
    EXPECT_FALSE(Asked(c.code));

    b.terminal.answers = {"yes"};
    b.terminal.asked = 0;
    // The exit status is left unchecked: what counts is that the request was sent, not whether the
    // daemon could carry it out.
    b.Run(c.args);
    EXPECT_TRUE(Asked(c.code)) << "a typed yes goes ahead";
  }
  // A fresh terminal is not interactive, so only --yes can give the consent here. The states and
  // initRunning are restored because the cases above may have left failed drives or a running
  // initialization behind.
  b.terminal = ScriptedTerminal{};
  b.codes.clear();
  a->state = m->state = kDriveOnline;
  ld->state = kLogicalDriveOptimal;
  ld->initRunning = 0;
  ConsoleRun yes = b.Run({"--yes", "init", "0"});
  EXPECT_EQ(yes.status, kExitOk) << yes.err;
  EXPECT_TRUE(Asked(START_INITIALIZATION));
}

// The counterpart of the consent test: m has already failed and the drive at port 3 belongs to no
// logical drive, so failing either costs no data. Both signs of a demand for consent are checked,
// the --yes hint and a question at the terminal.
TEST_F(Safety, NothingToLoseNeedsNoConsent) {
  m->state = kDriveFailed;
  ld->state = kLogicalDriveDegraded;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"fail", N(m)},
                                               {"fail", "port:3"},
                                               {"check", "0"},
                                               {"raw", "551"}}) {
    b.codes.clear();
    ConsoleRun run = b.Run(args);
    EXPECT_THAT(run.err, Not(HasSubstr("--yes"))) << args[0] << " " << args[1];
    EXPECT_EQ(b.terminal.asked, 0);
  }
}

// The running flag is set in the logical drive's record before the command, and the console must
// notice it and stop before it sends the start request. rebuild-drive names only the member m, so
// the logical drive has to be found through its member.
TEST_F(Safety, AnOperationThatRunsIsNotStartedAgain) {
  struct Case {
    std::vector<std::string> args;
    std::function<void()> setup;
    std::string text;
    int32_t code;
  };
  const Case cases[] = {
      {{"rebuild", "0"},
       [&] {
         ld->rebuildRunning = 1;
         ld->progress = 37;
       },
       "A rebuild (37% done) already runs on Logical Drive#0; nothing was sent",
       START_REBUILD},
      {{"check", "0"},
       [&] { ld->checkRunning = 1; },
       "A check (0% done) already runs",
       START_CONSISTENCY_CHECK},
      {{"rebuild-drive", "serial:SER-M"},
       [&] { ld->rebuildRunning = 1; },
       "already runs",
       START_DRIVE_REBUILD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The rebuild and the check report through the same progress field. The rebuild case leaves 37
    // there, so without this reset the check case would print 37% instead of the expected 0%.
    ld->rebuildRunning = ld->checkRunning = 0;
    ld->progress = 0;
    c.setup();
    b.codes.clear();
    ConsoleRun run = b.Run(c.args);
    EXPECT_EQ(run.status, kExitRefused);
    EXPECT_THAT(run.err, HasSubstr(c.text));
    EXPECT_FALSE(Asked(c.code));
  }
}

TEST_F(Safety, DrivesAreNamedByNumberSerialOrPosition) {
  struct Case {
    std::string name;
    int status;
    std::string text;
  };
  const std::string r = N(ready);
  // Three outcomes are kept apart: a name that fits gives kExitOk, a well-formed name without a
  // drive, such as 9 among four drives, gives kExitRefused, and a malformed one, such as port:x or
  // 0x3, gives kExitUsage. pos:primary-master also gets the list of existing positions;
  // controller:1/port:3 has none to list, since the drives are all on controller 0.
  const Case cases[] = {
      {r, kExitOk, "Drive#" + r + " at controller 0 PORT # 3 (serial SER-R) is now a hot spare."},
      {"serial:ser-r", kExitOk,
       "Drive#" + r + " at controller 0 PORT # 3 (serial SER-R) is now a hot spare."},
      {"port:3", kExitOk, "Drive#" + r + " at controller 0 PORT # 3"},
      {"controller:0/port:3", kExitOk, "Drive#" + r},
      {"pos:port # 3", kExitOk, "Drive#" + r},
      {"controller:1/port:3", kExitRefused,
       "\"controller:1/port:3\": the daemon knows no such drive"},
      {"serial:NOPE", kExitRefused, "the daemon knows no such drive"},
      {"pos:primary-master", kExitRefused,
       "knows no such drive; its drives sit at \"PORT # 0\", \"PORT # 1\", \"PORT # 2\", "
       "\"PORT # 3\""},
      {"9", kExitRefused, "the daemon knows no drive 9"},
      {"port:x", kExitUsage, "port: takes the N of \"PORT # N\""},
      {"0x3", kExitUsage, "numbers are decimal"},
      {"serial:", kExitUsage, "empty"},
      {"controller:x/1", kExitUsage, "controller:C/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful spare command turns the drive into a hot spare, so it is made ready again
    // before the next name is tried.
    ready->state = kDriveReady;
    ConsoleRun run = b.Run({"spare", c.name});
    EXPECT_EQ(run.status, c.status);
    // Success is told on the output stream and a refusal on the error stream, so the text is
    // looked for where the expected status puts it.
    EXPECT_THAT(c.status == kExitOk ? run.out : run.err, HasSubstr(c.text));
  }
  EXPECT_THAT(b.Run({"status"}).out, HasSubstr("SER-S"));
}

TEST_F(Safety, EventsNameDrivesByWhatTheEventCarried) {
  // Drive a's number with the position code of PORT # 2: the event is of a
  // drive that sat at PORT # 2 when it was posted, whatever a is now.
  b.world.ring.PostEvent(MakePhysicalDriveInsertedEvent(a->number, 4, kDriveOnline));
  // Drive a itself sits at PORT # 0, so PORT # 2 in the sentence proves that the position came
  // from the event's code and not from the current drive list.
  EXPECT_THAT(b.Run({"events"}).out,
              HasSubstr("Drive#" + N(a) + " (PORT # 2) was inserted (Online)."));
}

// Both commands judge the same state but answer differently: status exits with bits that combine,
// as in kHealthDegraded | kHealthDriveFailed, while check-health gives a single Nagios level and
// one line. A running check is normal work and sets no bit.
TEST_F(Safety, StatusExitBitsAndCheckHealth) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    int bits;
    int nagios;
    std::string line;
  };
  const Case cases[] = {
      {"optimal", [] {}, 0, kNagiosOk, "ORVIK OK - 1 logical drive optimal, 4 drives"},
      {"check running", [&] { ld->checkRunning = 1; }, 0, kNagiosOk, "ORVIK OK"},
      {"degraded",
       [&] {
         ld->state = kLogicalDriveDegraded;
         m->state = kDriveFailed;
       },
       kHealthDegraded | kHealthDriveFailed, kNagiosWarning,
       "ORVIK WARNING - Logical Drive#0 Degraded; Drive#" + N(m) +
           " at controller 0 PORT # 1 Failed"},
      {"offline", [&] { ld->state = kLogicalDriveOffline; }, kHealthOffline, kNagiosCritical,
       "ORVIK CRITICAL - Logical Drive#0 Offline"},
      {"smart error", [&] { spare->smartState = 7; }, kHealthSmartError, kNagiosWarning,
       "SMART Error"},
      {"driver lost",
       [&] {
         // The time is stored before the flag, so whoever sees the flag set also finds the time.
         // 1700000000 is 2023-11-14 22:13:20 in UTC; the runs pass --utc because the text would
         // otherwise vary with the machine's time zone.
         b.world.flags.driverLostSince.store(1700000000);
         b.world.flags.driverLost.store(true);
       },
       kHealthDriverLost, kNagiosCritical,
       "ORVIK CRITICAL - driver not answering since 2023-11-14 22:13:20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ld->state = kLogicalDriveOptimal;
    ld->checkRunning = 0;
    m->state = kDriveOnline;
    spare->smartState = 0;
    b.world.flags.driverLost.store(false);
    c.setup();
    ConsoleRun status = b.Run({"status", "--utc"});
    EXPECT_EQ(status.status, c.bits) << status.err;
    ConsoleRun health = b.Run({"check-health", "--utc"});
    EXPECT_EQ(health.status, c.nagios);
    EXPECT_THAT(health.out, HasSubstr(c.line));
    EXPECT_EQ(std::count(health.out.begin(), health.out.end(), '\n'), 1) << "one line";
  }
  // The time stored by the last case is still in place, so the status text must name the same
  // moment as the health line did.
  b.world.flags.driverLost.store(true);
  EXPECT_THAT(b.Run({"status", "--utc"}).out,
              HasSubstr("driver not answering since 2023-11-14 22:13:20"));
  // Without a daemon nothing is known about the array, so the result is UNKNOWN rather than
  // CRITICAL, and the line still goes to the output stream.
  b.daemonDown = true;
  ConsoleRun down = b.Run({"check-health"});
  EXPECT_EQ(down.status, kNagiosUnknown);
  EXPECT_THAT(down.out, HasSubstr("ORVIK UNKNOWN - no daemon is listening"));
}

// The raw value 7 must read as an error in both machine formats: the JSON text is "Error", the
// metrics label is the lower-case "error". The JSON entry is found by drive number, the metric by
// controller and position.
TEST_F(Safety, SmartFailureShowsAsErrorEverywhere) {
  spare->smartState = 7;
  Json j = Json::parse(b.Run({"status", "--json"}).out);
  for (const Json& d : j["drives"])
    if (d["number"] == int(spare->number)) {
      EXPECT_EQ(d["smartText"], "Error");
    }
  EXPECT_THAT(b.Run({"metrics"}).out,
              HasSubstr("orvik_drive_smart_state{controller=\"0\",position=\"PORT # 2\","
                        "smart=\"error\"} 1\n"));
}

TEST_F(Safety, MetricsLabelDrivesByPositionAndTellScrapeErrors) {
  ConsoleRun up = b.Run({"metrics"});
  ASSERT_EQ(up.status, kExitOk) << up.err;
  // The leading line break ties the match to the start of a line, so a comment line that merely
  // mentions the metric's name does not satisfy it.
  EXPECT_THAT(up.out, HasSubstr("\norvik_up 1\n"));
  EXPECT_THAT(up.out,
              HasSubstr("orvik_drive_state_code{controller=\"0\",position=\"PORT # 3\"} 255\n"));
  // The drive number can move, so it is a label of the info metric, while the state metric above
  // is keyed by controller and position alone. logical_drive is empty because the ready drive
  // belongs to none.
  EXPECT_THAT(up.out, HasSubstr("orvik_drive_info{controller=\"0\",position=\"PORT # 3\",drive=\"" +
                                N(ready) + "\",logical_drive=\"\""));
  EXPECT_THAT(up.out, HasSubstr("serial=\"SER-R  \""));
  EXPECT_THAT(up.out, HasSubstr("orvik_hot_spares{controller=\"0\"} 1\n"));
  EXPECT_THAT(up.out, HasSubstr("orvik_build_info{version=\"" + ConsoleVersion() + "\""));
  EXPECT_THAT(up.out, HasSubstr("orvik_driver_up 1\n"));
  EXPECT_THAT(up.out, HasSubstr("orvik_scrape_error{reason=\"refused\"} 0\n"));
  EXPECT_THAT(up.out, HasSubstr("\norvik_scrape_timestamp_seconds "));

  b.connectFailure = ClientStatus::kClosed;  // not admitted: a daemon is there
  ConsoleRun refused = b.Run({"metrics"});
  EXPECT_EQ(refused.status, kExitUnreachable);
  // A daemon that turns the console away is neither shown to be up nor down, so orvik_up is left
  // out instead of being 0, and the reason label carries the cause.
  EXPECT_THAT(refused.out, Not(HasSubstr("\norvik_up ")));
  EXPECT_THAT(refused.out, HasSubstr("orvik_scrape_error{reason=\"refused\"} 1\n"));
  b.connectFailure = ClientStatus::kTimeout;
  EXPECT_THAT(b.Run({"metrics"}).out, HasSubstr("orvik_scrape_error{reason=\"timeout\"} 1\n"));
  // The connect failure is cleared so that daemonDown alone decides. With nobody listening
  // orvik_up is a definite 0, and the refused count stays 0 because no daemon turned the console
  // away.
  b.connectFailure = ClientStatus::kOk;
  b.daemonDown = true;
  ConsoleRun down = b.Run({"metrics"});
  EXPECT_THAT(down.out, HasSubstr("\norvik_up 0\n"));
  EXPECT_THAT(down.out, HasSubstr("orvik_scrape_error{reason=\"refused\"} 0\n"));
}

TEST_F(Safety, SettingsTellWhatTheDaemonChangedAndHideTheReserved) {
  ConsoleRun set = b.Run({"settings", "set", "pollInterval=7"});
  ASSERT_EQ(set.status, kExitOk) << set.err;
  const int copy = b.world.settings.Current().controllerSettingCopy;
  // The setting the user asked for must not be listed among the daemon's own changes.
  EXPECT_THAT(set.out, Not(HasSubstr("changed pollInterval")));
  EXPECT_THAT(set.out, Not(HasSubstr("reservedWord")));
  EXPECT_THAT(b.Run({"settings"}).out, HasSubstr("set by the daemon, not by you"));
  EXPECT_THAT(b.Run({"settings", "--all"}).out, HasSubstr("reservedWord"));
  EXPECT_FALSE(Json::parse(b.Run({"settings", "--json"}).out).contains("reservedWord"));
  // Hiding the word is not enough: an attempt to set it must fail as a usage error.
  EXPECT_EQ(b.Run({"settings", "set", "reservedWord=1"}).status, kExitUsage);

  // The controller's own setting byte 1 is copied into the record; the
  // next set puts the daemon's 50 there instead.
  ASSERT_EQ(b.world.Ask(b.world.groups.controllers, SET_SETTING_1, {0, 80}).status, 0);
  // Stops the test if the 80 did not reach the record, because the next set would then have no
  // change from 80 to 50 to report.
  ASSERT_EQ(b.world.settings.Current().controllerSettingCopy, 80);
  ConsoleRun again = b.Run({"settings", "set", "pollInterval=8"});
  EXPECT_THAT(again.out,
              HasSubstr("The daemon also changed controllerSettingCopy from 80 to 50 (the daemon "
                        "sets it to 50 whenever settings are changed"));
  EXPECT_THAT(again.out, Not(HasSubstr("changed pollInterval")));
  (void)copy;
}

// The exit status follows the result text: it is kExitOk when each target's line says ok, and
// kExitRefused when one line reports a failure or when there is no line at all.
TEST_F(Safety, TestAlertWaitsForEveryTargetAndJudgesTheLines) {
  struct Case {
    std::string result;
    int status;
  };
  for (const Case& c : {Case{"/usr/local/bin/page-me: ok (exit 0)\nroot: ok\n", kExitOk},
                        Case{"/usr/local/bin/page-me: exit status 3\nroot: ok\n", kExitRefused},
                        Case{"", kExitRefused}}) {
    int polls = 0;
    // Stands in for the daemon on the two test alert codes; an empty optional leaves other
    // requests to the bench. The lambda refers to polls and c of this iteration, so it must be
    // replaced before a run outside it.
    b.intercept = [&](int32_t code) -> std::optional<orvik::Answer> {
      orvik::Answer a;
      if (code == SEND_TEST_ALERT) return a;
      if (code != GET_TEST_ALERT_RESULT) return std::nullopt;
      // The first two polls answer status 1 with the text "running", and the third delivers the
      // result, so the console must tell "not finished yet" from a failure.
      if (++polls < 3) {
        a.status = 1;
        a.data = {'r', 'u', 'n', 'n', 'i', 'n', 'g', 0};
        return a;
      }
      a.data.assign(c.result.begin(), c.result.end());
      a.data.push_back(0);
      return a;
    };
    b.sleeper = ScriptedSleeper{};
    b.sleeper.steps = {[] {}, [] {}, [] {}};
    ConsoleRun run = b.Run({"test-alert"});
    EXPECT_EQ(run.status, c.status) << c.result;
    // Exactly three: fewer would mean giving up on "running", more would mean asking again after
    // the result had arrived.
    EXPECT_EQ(polls, 3) << "polled until done";
    if (!c.result.empty()) {
      EXPECT_THAT(run.out, HasSubstr(c.result));
    }
  }
  // The start itself is refused here, so the daemon's own sentence must reach the user on the
  // error stream.
  b.intercept = [](int32_t code) -> std::optional<orvik::Answer> {
    if (code != SEND_TEST_ALERT) return std::nullopt;
    orvik::Answer a;
    a.status = 1;
    const std::string text = "a test alert is already running";
    a.data.assign(text.begin(), text.end());
    a.data.push_back(0);
    return a;
  };
  ConsoleRun refused = b.Run({"test-alert"});
  EXPECT_EQ(refused.status, kExitRefused);
  EXPECT_THAT(refused.err, HasSubstr("a test alert is already running"));
  // A daemon that lacks the function code answers with a general error text, which the console
  // must turn into a sentence about the test alert.
  b.intercept = [](int32_t code) -> std::optional<orvik::Answer> {
    if (code != SEND_TEST_ALERT) return std::nullopt;
    orvik::Answer a;
    a.status = 1;
    const std::string text = "ERROR : Invalid Function request";  // a daemon before the code
    a.data.assign(text.begin(), text.end());
    a.data.push_back(0);
    return a;
  };
  EXPECT_THAT(b.Run({"test-alert"}).err, HasSubstr("does not know the test alert"));
}

// Needs no bench, since it compares the script in the source tree with what BashCompletion()
// builds now. A changed command or setting makes it fail until the script is generated again.
TEST(Completion, TheShippedScriptIsTheGeneratedOne) {
  const std::string shipped = ReadFile(SourcePath("client/completion/orvikctl.bash"));
  EXPECT_EQ(shipped, BashCompletion()) << "regenerate: orvikctl completion bash > "
                                          "client/completion/orvikctl.bash";
  // The blank before the name rules out a match on the tail of a longer word.
  for (const ConsoleCommand& c : ConsoleCommands())
    EXPECT_THAT(shipped, HasSubstr(std::string(" ") + c.name)) << c.name;
  EXPECT_THAT(shipped, HasSubstr("pollInterval="));
}

}  // namespace
}  // namespace orvik::test
