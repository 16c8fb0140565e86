// Alerts end to end through a whole daemon against the simulated
// controller: hook programs and mail written by the test as small shell
// scripts, the start-up report, SMART errors, bad blocks found while
// running, the test alert (codes 802, 803) and the journal's fields.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/journal.h"
#include "tests/harness/daemon_fixture.h"

namespace orvik {
namespace alerts_test {

using test::DaemonFixture;
using test::DaemonFixtureOptions;
using test::FileExists;
using test::ReadFile;
using test::ReadLines;
using test::WaitFor;
using test::WriteFile;

// The execute bits are needed because the configuration names the script by its path and the
// script is run as a program.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// A hook that appends one JSON line per run: its ORVIK_* environment and
// the object it read on standard input.
void WriteRecordingHook(const std::string& path, const std::string& out) {
  // The sed step escapes quotes and turns ORVIK_EVENT=DriveFailed into
  // "ORVIK_EVENT":"DriveFailed", and paste joins the pairs with commas. tr then removes every
  // newline, also those inside the object from standard input, so one run stays on one line. The
  // last echo ends that line.
  WriteScript(path,
              "{ printf '{\"env\":{'; env | grep '^ORVIK_' | sort | "
              "sed 's/\"/\\\\\"/g; s/^\\([^=]*\\)=\\(.*\\)$/\"\\1\":\"\\2\"/' | paste -sd, -; "
              "printf '},\"stdin\":'; cat; printf '}'; } | tr -d '\\n' >> " +
                  out + "\necho >> " + out + "\n");
}

struct HookRun {
  std::map<std::string, std::string> env;
  nlohmann::json stdinObject;
};

// Reads the recording hook's file afresh on each call, so it can be polled while hooks still run.
// A file that does not exist yet means no runs, not an error.
std::vector<HookRun> Runs(const std::string& path) {
  std::vector<HookRun> runs;
  if (!FileExists(path)) return runs;
  for (const std::string& line : ReadLines(path)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    // A poll can catch the hook in the middle of its line. Such a line does not parse and is left
    // out until a later call finds it whole.
    if (j.is_discarded()) continue;
    HookRun r;
    for (auto& [k, v] : j["env"].items()) r.env[k] = v.get<std::string>();
    r.stdinObject = j["stdin"];
    runs.push_back(std::move(r));
  }
  return runs;
}

// Gives the events in the order in which the hook wrote them, so comparing the whole list checks
// order, duplicates and unexpected events at once.
std::vector<std::string> Events(const std::vector<HookRun>& runs) {
  std::vector<std::string> names;
  for (const HookRun& r : runs) names.push_back(r.env.at("ORVIK_EVENT"));
  return names;
}

// Gives the first run for the event, or null. The pointer leads into the vector passed in: with a
// temporary from Runs it is good until the end of that full expression, and a caller that keeps it
// must keep the vector too.
const HookRun* Find(const std::vector<HookRun>& runs, const std::string& event) {
  for (const HookRun& r : runs)
    if (r.env.at("ORVIK_EVENT") == event) return &r;
  return nullptr;
}

class AlertsTest : public ::testing::Test {
 protected:
  // The file lies below the fixture's root, while the daemon's messages name it as
  // /etc/orvik/orvikd.conf. The tests call this before they start the scenario.
  void Configure(const std::string& text) {
    std::filesystem::create_directories(bed.root() / "etc/orvik");
    WriteFile(bed.root() / "etc/orvik/orvikd.conf", text);
  }
  std::string Hook() const { return bed.root() / "hook.sh"; }
  std::string HookOut() const { return bed.root() / "hook.out"; }
  std::string Syslog() const {
    // Before the first message there may be no file. That reads as an empty log, so Count gives 0.
    return FileExists(bed.root() / "syslog") ? ReadFile(bed.root() / "syslog") : "";
  }
  // Counts occurrences of the text, not lines. Tests compare with exactly 1 to show that a message
  // was neither lost nor repeated.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    const std::string all = Syslog();
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // Sends the test alert and waits until every target has answered.
  std::string TestAlert() {
    Message reply;
    // Code 802 starts the test alert and 803 is asked until it returns 0 with the result. The
    // checks are EXPECT, not ASSERT, because ASSERT needs a function that returns void. If the
    // wait runs out, the test fails and the text comes back empty.
    EXPECT_EQ(bed.Status(802, {}, &reply), 0);
    std::string text;
    EXPECT_TRUE(WaitFor([&] {
      Message r;
      if (bed.Status(803, {}, &r) != 0) return false;
      // The text ends at its first zero byte or at dataLength, whichever comes first, so a reply
      // without a terminator is not read past its end.
      text.assign(reinterpret_cast<const char*>(r.data.data()),
                  strnlen(reinterpret_cast<const char*>(r.data.data()), r.header.dataLength));
      return true;
    }));
    return text;
  }

  // GoogleTest builds a new AlertsTest for each test, so every test gets a fixture of its own and
  // no hook output from an earlier one.
  DaemonFixture bed{DaemonFixtureOptions{.withServer = true}};
};

TEST_F(AlertsTest, DriveFailureRunsTheHookForEachStepWithTheDrive) {
  WriteRecordingHook(Hook(), HookOut());
  Configure("AlertProgram=" + Hook() + "\nAlertTimeout=5\n");
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));
  // The arguments are controller 0, position 1 and the new state 2, which the daemon reports as
  // Failed. Position 1 appears as PORT # 2 in the message texts.
  ASSERT_TRUE(bed.Ctl({"drive-state", "0", "1", "2"}).first);
  // RebuildStarted is the last of the three expected events, so once it is in the file the two
  // before it are there as well.
  ASSERT_TRUE(WaitFor([&] { return Find(Runs(HookOut()), "RebuildStarted") != nullptr; }));
  std::vector<HookRun> runs = Runs(HookOut());
  EXPECT_EQ(Events(runs),
            (std::vector<std::string>{"DriveFailed", "ArrayDegraded", "RebuildStarted"}));
  const HookRun& failed = runs[0];
  EXPECT_EQ(failed.env.at("ORVIK_POSITION"), "1");
  EXPECT_EQ(failed.env.at("ORVIK_SERIAL"), "Y210H7KE");
  EXPECT_EQ(failed.env.at("ORVIK_MODEL"), "QUORBYTE QD080S");
  EXPECT_EQ(failed.env.at("ORVIK_SEVERITY"), "crit");
  EXPECT_EQ(failed.env.at("ORVIK_NEW_STATE"), "Failed");
  EXPECT_EQ(failed.env.at("ORVIK_LOGICAL_DRIVE"), "0");
  EXPECT_FALSE(failed.env.at("ORVIK_HOST").empty());
  // The same values must reach the hook twice, as environment variables and in the object on
  // standard input. There the time is a number, while environment values are strings by nature.
  EXPECT_EQ(failed.stdinObject["ORVIK_SERIAL"], "Y210H7KE");
  EXPECT_EQ(failed.stdinObject["ORVIK_EVENT"], "DriveFailed");
  EXPECT_TRUE(failed.stdinObject["ORVIK_TIME"].is_number());
  EXPECT_EQ(runs[1].env.at("ORVIK_LOGICAL_DRIVE"), "0");
  EXPECT_EQ(runs[1].env.at("ORVIK_NEW_STATE"), "Degraded");
  // The rebuild goes onto the hot spare.
  EXPECT_EQ(runs[2].env.at("ORVIK_POSITION"), "2");
  EXPECT_EQ(runs[2].env.at("ORVIK_SERIAL"), "Y220H7KE");
}

TEST_F(AlertsTest, AHangingHookIsKilledAtItsTimeOutWhilePollsGoOn) {
  // The run for DriveFailed leaves the file "hung" as a sign that it began and never reaches
  // HookOut. Other events write their names there. With exec the sleep takes the shell's place, so
  // killing the hook's process ends the sleep itself.
  WriteScript(Hook(), "if [ \"$ORVIK_EVENT\" = DriveFailed ]; then echo hang >> " +
                          (bed.root() / "hung") +
                          "; exec sleep 1000; fi\necho \"$ORVIK_EVENT\" >> " + HookOut() + "\n");
  Configure("AlertProgram=" + Hook() + "\nAlertTimeout=4\n");
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));
  ASSERT_TRUE(bed.Ctl({"drive-state", "0", "1", "2"}).first);
  ASSERT_TRUE(WaitFor([&] { return FileExists(bed.root() / "hung"); }));
  // While the hook hangs the poll cycles keep their one-second cadence: two
  // cycles read the adapter status 16 times.
  const uint64_t before = bed.Requests(14);
  // Three seconds is less than the hook's time-out of four, so the cycles counted here ran while
  // it was still hanging. The next check confirms that: no later alert has reached the hook yet.
  EXPECT_TRUE(WaitFor([&] { return bed.Requests(14) >= before + 16; }, std::chrono::seconds(3)));
  EXPECT_FALSE(FileExists(HookOut()));
  // The file exists before the shell has written its line.
  ASSERT_TRUE(WaitFor([&] { return FileExists(HookOut()) && !ReadLines(HookOut()).empty(); }));
  // ArrayDegraded comes first because the killed DriveFailed run is not tried again; the queue
  // goes on with the next alert.
  EXPECT_EQ(ReadLines(HookOut()).front(), "ArrayDegraded");
  EXPECT_EQ(Count("Alert to " + Hook() + " failed: killed after the time-out of 4 s"), 1u);
}

TEST_F(AlertsTest, AMissingHookIsLoggedOnceAndTheOthersStillRun) {
  WriteRecordingHook(Hook(), HookOut());
  // The program that cannot be run stands first, so the test also shows that its failure does not
  // keep the second one from getting its alerts.
  Configure("AlertProgram=/nonexistent/page-me\nAlertProgram=" + Hook() + "\n");
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));
  ASSERT_TRUE(bed.Ctl({"drive-state", "0", "1", "2"}).first);
  // Three runs are DriveFailed, ArrayDegraded and RebuildStarted, so by now the missing program
  // has had several alerts to fail on.
  ASSERT_TRUE(WaitFor([&] { return Runs(HookOut()).size() >= 3; }));
  // The test alert goes ahead of what each program still has queued.
  const std::string result = TestAlert();
  // The result has one line for each target, in the order of the configuration, with the reason in
  // place of "ok" for the one that failed.
  EXPECT_EQ(result,
            "/nonexistent/page-me: cannot run /nonexistent/page-me: No such file or "
            "directory\n" +
                Hook() + ": ok\n");
  // Several alerts and the test alert went to this program, yet the log holds a single line about
  // it.
  EXPECT_EQ(Count("Alert to /nonexistent/page-me failed"), 1u);
}

TEST_F(AlertsTest, TestAlertGoesThroughMailAndHookAndReportsEach) {
  WriteRecordingHook(Hook(), HookOut());
  const std::string sendmail = bed.root() / "sendmail";
  WriteScript(sendmail, "echo \"$@\" > " + (bed.root() / "mail.args") + "\ncat > " +
                            (bed.root() / "mail.txt") + "\n");
  Configure("# alerts\nAlertMail=root\nAlertSendmail=" + sendmail + "\nAlertProgram=" + Hook() +
            "\nAlertTimeout=5\nNoSuchKey=1\nAlertDaily=maybe\n");
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));
  Message reply;
  // Asked before any test alert was sent, 803 returns 1 with an explanation. TestAlert relies on a
  // result other than 0 to keep waiting.
  EXPECT_EQ(bed.Status(803, {}, &reply), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.data.data()), "no test alert sent");
  // Programs are reported before mail, although AlertMail stands first in the file.
  EXPECT_EQ(TestAlert(), Hook() + ": ok\nmail root: ok\n");
  // With -t sendmail takes the recipients from the mail's headers, which is why the To line below
  // matters. With -oi a line holding a single dot does not end the mail.
  EXPECT_EQ(ReadFile(bed.root() / "mail.args"), "-t -oi\n");
  const std::string mail = ReadFile(bed.root() / "mail.txt");
  // The zeroed array and the length one short of it keep the name terminated even if gethostname
  // cuts it off.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // rfind with position 0 can match at the start alone, so this checks that the mail begins with
  // these headers.
  EXPECT_EQ(mail.rfind("To: root\nSubject: Orvik on " + std::string(host) + ": TestMessage", 0), 0u)
      << mail;
  EXPECT_NE(mail.find(" UTC  TestMessage (info): Test alert from Orvik on "), std::string::npos)
      << mail;
  // One run in all: an array in order raises no alert at start, and the two faulty configuration
  // lines did not keep the good ones from working.
  ASSERT_EQ(Runs(HookOut()).size(), 1u);
  EXPECT_EQ(Runs(HookOut())[0].env.at("ORVIK_EVENT"), "TestMessage");
  EXPECT_EQ(Count("Configuration file /etc/orvik/orvikd.conf line 6: unknown name NoSuchKey"), 1u);
  EXPECT_EQ(Count("Configuration file /etc/orvik/orvikd.conf line 7: AlertDaily needs yes or no"),
            1u);
}

TEST_F(AlertsTest, ADaemonStartedOnADegradedArrayReportsItAtStart) {
  WriteRecordingHook(Hook(), HookOut());
  Configure("AlertProgram=" + Hook() + "\n");
  ASSERT_TRUE(bed.StartScenarioFile("degraded_raid1_spare.json"));
  // Both events are looked up in one snapshot of the file, and their order is left open.
  ASSERT_TRUE(WaitFor([&] {
    std::vector<HookRun> runs = Runs(HookOut());
    return Find(runs, "ArrayDegraded") && Find(runs, "DriveFailed");
  }));
  // The newline in the text ties the match to the end of the line, so a message with anything
  // added would not count.
  EXPECT_EQ(Count("4 Logical Drive#0 is Degraded at start\n"), 1u);
  EXPECT_EQ(Count("3 Physical drive controller 0 PORT # 2 (serial Y210H7KE) is Failed at start\n"),
            1u);
  const std::vector<HookRun> runs = Runs(HookOut());
  EXPECT_EQ(Find(runs, "DriveFailed")->env.at("ORVIK_SERIAL"), "Y210H7KE");
}

TEST_F(AlertsTest, AStoppedRebuildsTargetIsNoMissingSpare) {
  WriteRecordingHook(Hook(), HookOut());
  Configure("AlertProgram=" + Hook() + "\n");
  ASSERT_TRUE(bed.StartScenarioFile("degraded_raid1_spare.json"));
  ASSERT_TRUE(WaitFor([&] { return Find(Runs(HookOut()), "RebuildStarted") != nullptr; }));
  // Code 153 with logical drive 0 stops the rebuild. The wait before it makes sure that there is
  // one to stop.
  ASSERT_EQ(bed.Status(153, {0}), 0);
  ASSERT_TRUE(WaitFor([&] {
    // A plain number selects the overload in seconds. The clock stands still between calls, so
    // without these steps nothing that depends on its time would come due.
    bed.clock().Advance(1);
    return Find(Runs(HookOut()), "RebuildStopped") != nullptr;
  }));
  // Polls after the stop: the target waits for the next rebuild.
  for (int n = 0; n < 5; ++n) {
    // Five steps of 6 make 30 simulated seconds. The short real sleep after each gives the
    // daemon's threads a chance to act on the new time before it moves again.
    bed.clock().Advance(6);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The stopped rebuild's target must still count as a spare, so neither the alert nor the log
  // line about missing spares may appear.
  EXPECT_EQ(Find(Runs(HookOut()), "NoSpare"), nullptr);
  EXPECT_EQ(Count("no hot spare is left"), 0u) << Syslog();
}

TEST_F(AlertsTest, ADriverThatStopsAnsweringIsAlertedOnce) {
  WriteRecordingHook(Hook(), HookOut());
  Configure("AlertProgram=" + Hook() + "\n");
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));
  // With the simulator stopped the driver's requests go unanswered, although the daemon itself
  // keeps running.
  bed.simulator().Stop();
  ASSERT_TRUE(WaitFor([&] { return Find(Runs(HookOut()), "DriverLost") != nullptr; }));
  EXPECT_EQ(Find(Runs(HookOut()), "DriverLost")->env.at("ORVIK_SEVERITY"), "crit");
  const uint64_t before = bed.flags().driverLostSince.load();
  EXPECT_GT(before, 0u);
  size_t lost = 0;
  // The comparison adds 0 or 1, so this counts the DriverLost alerts.
  for (const HookRun& r : Runs(HookOut())) lost += r.env.at("ORVIK_EVENT") == "DriverLost";
  EXPECT_EQ(lost, 1u);
}

TEST_F(AlertsTest, SmartThresholdIsLoggedAtEveryCheckAndAlertedOnce) {
  struct Case {
    const char* scenario;
    const char* position;
    const char* line;
    const char* serial;
  } cases[] = {
      {"default.json", "1", "New smart error found on controller 0 channel 0 drive Slave",
       "Y210H7KE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Each case has a fixture of its own, because the interval of 0 must be in the settings before
    // the start. It lets several SMART checks fall within the test's waits. The class's own bed is
    // not started here.
    DaemonFixture each{DaemonFixtureOptions{
        .withServer = true, .startSettings = [](OptionsRecord& o) { o.smartCheckInterval = 0; }}};
    std::filesystem::create_directories(each.root() / "etc/orvik");
    const std::string hook = each.root() / "hook.sh", out = each.root() / "hook.out";
    WriteRecordingHook(hook, out);
    WriteFile(each.root() / "etc/orvik/orvikd.conf", "AlertProgram=" + hook + "\n");
    ASSERT_TRUE(each.StartScenarioFile(c.scenario));
    ASSERT_TRUE(each.Ctl({"smart", "0", c.position, "threshold"}).first);
    ASSERT_TRUE(WaitFor([&] { return Find(Runs(out), "SmartError") != nullptr; }));
    // Count reads the log of bed, so this one does the same for the case's own root.
    auto logged = [&] {
      const std::string all =
          FileExists(each.root() / "syslog") ? ReadFile(each.root() / "syslog") : "";
      size_t n = 0;
      for (size_t at = all.find(c.line); at != std::string::npos; at = all.find(c.line, at + 1))
        ++n;
      return n;
    };
    // Several more checks: a line each, still one alert.
    const size_t before = logged();
    // Three more log lines stand for three more checks that found the drive over its threshold.
    // With them in the log, the single alert below shows that later checks do not raise it again.
    ASSERT_TRUE(WaitFor([&] { return logged() >= before + 3; }));
    EXPECT_EQ(Events(Runs(out)), std::vector<std::string>{"SmartError"});
    if (c.serial) {
      EXPECT_EQ(Runs(out)[0].env.at("ORVIK_SERIAL"), c.serial);
    }
    Message reply;
    // The drive's number comes from the alert itself, which shows that ORVIK_DRIVE can be passed
    // on as the argument of a status request. Code 314 then answers with the drive's SMART state
    // as text.
    ASSERT_EQ(each.Status(314, {std::stoi(Runs(out)[0].env.at("ORVIK_DRIVE"))}, &reply), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.data.data()), "Error");
  }
}

TEST_F(AlertsTest, BadBlocksFoundWhileRunningAreReportedAndAlertedOnce) {
  WriteRecordingHook(Hook(), HookOut());
  Configure("AlertProgram=" + Hook() + "\n");
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));
  // The command below takes the sectors in decimal and the message shows them in hexadecimal: 1000
  // is 0x3e8 and 2000 is 0x7d0. The space at the end belongs to the text.
  const std::string line =
      "New SBBM error found on controller 0, PORT # 3. Total number of errors for this drive is "
      "equal to 2. Sectors are 0x3e8 0x7d0 ";
  // Taken before the blocks are added, so that the limit below covers the whole time until the
  // message appears.
  const uint64_t cycles = bed.Requests(14);
  ASSERT_TRUE(bed.Ctl({"bad-blocks", "0", "3", "1000", "2000"}).first);
  ASSERT_TRUE(WaitFor([&] { return Count(line) == 1; }));
  // Within two poll cycles: one reads the adapter status eight times.
  EXPECT_LE(bed.Requests(14), cycles + 2 * 8);
  ASSERT_TRUE(WaitFor([&] { return Find(Runs(HookOut()), "BadBlocks") != nullptr; }));
  EXPECT_EQ(Find(Runs(HookOut()), "BadBlocks")->env.at("ORVIK_SERIAL"), "Y230H7KE");
  ASSERT_TRUE(WaitFor([&] { return FileExists(bed.root() / "var/lib/orvik/alerted"); }));
  // The file remembers what was alerted, one line for each block: the drive's serial and the
  // sector in hexadecimal without 0x.
  EXPECT_EQ(ReadFile(bed.root() / "var/lib/orvik/alerted"), "Y230H7KE 3e8\nY230H7KE 7d0\n");
  // The same log once more changes nothing.
  ASSERT_TRUE(bed.Ctl({"bad-blocks", "0", "3", "1000", "2000"}).first);
  // The count is taken after the command, so one more request 58 is known to come after it.
  // Without this wait the checks below could pass before the daemon had looked again.
  const uint64_t now = bed.Requests(58);
  ASSERT_TRUE(WaitFor([&] { return bed.Requests(58) > now; }));
  ASSERT_TRUE(WaitFor([&] { return bed.Requests(14) >= cycles + 12; }));
  EXPECT_EQ(Count(line), 1u);
  EXPECT_EQ(Events(Runs(HookOut())), std::vector<std::string>{"BadBlocks"});
}

TEST_F(AlertsTest, JournalEntriesCarryTheAlertFields) {
  const std::string path = bed.root() / "journal.sock";
  // Without blocking, recv fails as soon as the queue is empty, and that is how the loop in take
  // ends.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and one byte less is copied, so the path stays terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // Bound before the daemon starts, so that its first entries already find a receiver.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  bed.SetJournal("unix:" + path);
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));
  ASSERT_TRUE(bed.Ctl({"drive-state", "0", "1", "2"}).first);
  std::vector<std::map<std::string, std::string>> entries;
  // Moves every waiting datagram into entries, one map for each. It is called repeatedly during
  // the wait, so entries grows until both alerts have arrived.
  auto take = [&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      std::map<std::string, std::string> e;
      for (auto& [k, v] : DecodeJournalDatagram(std::string(buffer, size_t(n)))) e[k] = v;
      entries.push_back(std::move(e));
    }
  };
  // The pointer leads into entries, and a later take may move the vector's storage. It is
  // therefore fetched anew after the wait and not kept from inside it.
  auto find = [&](const std::string& event) -> const std::map<std::string, std::string>* {
    for (const auto& e : entries)
      if (e.count("ORVIK_EVENT") && e.at("ORVIK_EVENT") == event) return &e;
    return nullptr;
  };
  // EXPECT and not ASSERT, so that a time-out still reaches the close below.
  EXPECT_TRUE(WaitFor([&] {
    take();
    return find("DriveFailed") && find("ArrayDegraded");
  }));
  ::close(fd);
  const auto* failed = find("DriveFailed");
  ASSERT_NE(failed, nullptr);
  // The alert's severity "crit" agrees with the syslog priority 2. The daemon's own line about the
  // same drive is a separate entry with priority 3, checked at the end.
  EXPECT_EQ(failed->at("ORVIK_ALERT_SEVERITY"), "crit");
  EXPECT_EQ(failed->at("PRIORITY"), "2");
  EXPECT_EQ(failed->at("SYSLOG_IDENTIFIER"), "Quorbyte Orvik");
  EXPECT_EQ(failed->at("MESSAGE_ID"), "5e1f0a7c3b9d4c2e8a6f41d0b27c9300");
  EXPECT_EQ(failed->at("ORVIK_SERIAL"), "Y210H7KE");
  EXPECT_EQ(failed->at("ORVIK_POSITION"), "1");
  // The daemon's own line is there once, with its priority.
  size_t plain = 0;
  for (const auto& e : entries)
    if (e.at("MESSAGE") == "Physical drive 'PORT # 2' status : Failed") {
      ++plain;
      EXPECT_EQ(e.at("PRIORITY"), "3");
      EXPECT_EQ(e.at("SYSLOG_IDENTIFIER"), "Quorbyte Orvik");
    }
  EXPECT_EQ(plain, 1u);
}

// A hook that appends its arguments, one run a line.
void WriteArgumentsHook(const std::string& path, const std::string& out) {
  // $# comes first so that a missing argument can be told from an empty one. A drive's event gives
  // "3 DriveFailed|/dev/sda|controller 0 PORT # 2", while an array's event has two arguments and
  // begins with "2 ArrayOptimal|".
  WriteScript(path, "echo \"$# $1|$2|$3\" >> " + out + "\n");
}

TEST_F(AlertsTest, TwoLogicalDrivesOnOneSpanGetTheirOwnAlertsAndNothingFalse) {
  WriteRecordingHook(Hook(), HookOut());
  Configure("AlertProgram=" + Hook() + "\nAlertTimeout=5\n");
  ASSERT_TRUE(bed.StartScenarioFile("cdrom_first.json"));
  ASSERT_TRUE(bed.Ctl({"drive-state", "0", "1", "2"}).first);
  auto completions = [&] {
    std::vector<std::string> numbers;
    for (const HookRun& r : Runs(HookOut()))
      if (r.env.at("ORVIK_EVENT") == "RebuildCompleted")
        numbers.push_back(r.env.at("ORVIK_LOGICAL_DRIVE"));
    // Sorted, because the order in which the two logical drives complete is not part of what is
    // tested.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  };
  // The simulated clock runs the rebuild's steps to their end.
  ASSERT_TRUE(WaitFor([&] {
    // Each poll moves the clock by 600 simulated seconds, so a long rebuild ends within a short
    // real wait.
    bed.clock().Advance(600);
    return completions().size() >= 2;
  })) << ReadFile(HookOut())
      << Syslog();
  EXPECT_EQ(completions(), (std::vector<std::string>{"0", "1"}));
  const std::vector<std::string> events = Events(Runs(HookOut()));
  EXPECT_EQ(std::count(events.begin(), events.end(), "RebuildAborted"), 0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "RebuildNotStarted"), 0);
  // The one drive's rebuild starts once, although it serves two logical drives and completes for
  // each of them.
  EXPECT_EQ(std::count(events.begin(), events.end(), "RebuildStarted"), 1);
  for (const HookRun& r : Runs(HookOut()))
    if (r.env.at("ORVIK_EVENT").rfind("Rebuild", 0) == 0) {
      // Whatever the rebuild event, it must say which logical drive it concerns.
      EXPECT_EQ(r.env.count("ORVIK_LOGICAL_DRIVE"), 1u) << r.env.at("ORVIK_EVENT");
    }
  EXPECT_EQ(Count("did not start"), 0u) << Syslog();
}

TEST_F(AlertsTest, OneFailureAndHealIsOneMailAndTheHookGetsItsArguments) {
  struct Case {
    const char* severityLine;
    size_t mails;
    // The two cases differ in the mail severity: the default one, and "info", which also lets the
    // lesser events into the mail. Both must end in one mail.
    bool everyEvent;  // each of them is in a mail
  } cases[] = {{"", 1, false}, {"AlertMailSeverity=info\n", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.severityLine);
    DaemonFixture each{DaemonFixtureOptions{.withServer = true}};
    std::filesystem::create_directories(each.root() / "etc/orvik");
    const std::string sendmail = each.root() / "sendmail", hook = each.root() / "args.sh";
    const std::string mails = each.root() / "mails", args = each.root() / "args";
    // Mails are appended and each is closed by a line of dashes, so counting the dashes counts the
    // mails.
    WriteScript(sendmail, "{ cat; echo '----'; } >> " + mails + "\n");
    WriteArgumentsHook(hook, args);
    WriteFile(each.root() / "etc/orvik/orvikd.conf", "AlertMail=root\nAlertSendmail=" + sendmail +
                                                         "\nAlertProgram=" + hook + "\n" +
                                                         c.severityLine);
    ASSERT_TRUE(each.StartScenarioFile("default.json"));
    ASSERT_TRUE(each.Ctl({"drive-state", "0", "1", "2"}).first);
    auto lines = [&] { return FileExists(args) ? ReadLines(args) : std::vector<std::string>{}; };
    ASSERT_TRUE(WaitFor([&] {
      each.clock().Advance(600);
      for (const std::string& l : lines())
        if (l.rfind("2 ArrayOptimal|", 0) == 0) return true;
      return false;
    })) << (FileExists(args) ? ReadFile(args) : "");
    const std::vector<std::string> runs = lines();
    // A drive's event passes its name, the device path of the logical drive and the place of the
    // drive, in this order.
    EXPECT_EQ(runs.front(), "3 DriveFailed|/dev/sda|controller 0 PORT # 2") << ReadFile(args);
    // Gathered: nothing is sent until two seconds after the last alert.
    ASSERT_TRUE(WaitFor([&] { return FileExists(mails); }));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // no second mail must come
    const std::string all = ReadFile(mails);
    size_t count = 0;
    for (size_t at = all.find("----"); at != std::string::npos; at = all.find("----", at + 1))
      ++count;
    EXPECT_EQ(count, c.mails) << all;
    EXPECT_NE(all.find("\nDate: "), std::string::npos);
    EXPECT_NE(all.find("Subject: Orvik on "), std::string::npos);
    EXPECT_NE(all.find(": DriveFailed on controller 0 PORT # 2"), std::string::npos) << all;
    EXPECT_NE(all.find(" UTC  DriveFailed (crit): Physical drive controller 0 PORT # 2 (serial "
                       "Y210H7KE) failed"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("Time: "), std::string::npos);
    // With the default severity the test leaves open which lesser events the mail holds. With
    // "info" each step up to ArrayOptimal must be in it.
    if (c.everyEvent) {
      for (const char* event :
           {"ArrayDegraded", "RebuildStarted", "RebuildCompleted", "ArrayOptimal"})
        EXPECT_NE(all.find(std::string(" UTC  ") + event), std::string::npos) << event << all;
    }
  }
}

TEST_F(AlertsTest, ATestAlertIsAnsweredSoonEvenWhileAHookHangsWithAlertsQueued) {
  // The hook returns at once for TestMessage and hangs for anything else, so a busy answer can
  // come from the earlier alert alone.
  WriteScript(Hook(), "[ \"$ORVIK_EVENT\" = TestMessage ] || { echo hang >> " +
                          (bed.root() / "hung") + "; exec sleep 1000; }\n");
  // The time-out of 30 seconds is far above the limit of 8 below, so an answer within the limit
  // cannot have waited for the hanging hook to be killed.
  Configure("AlertProgram=" + Hook() + "\nAlertTimeout=30\n");
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));
  ASSERT_TRUE(bed.Ctl({"drive-state", "0", "1", "2"}).first);
  // The first alert hangs; the next ones wait behind it.
  ASSERT_TRUE(WaitFor([&] { return Count("Rebuilding was started on Logical Drive#0") == 1; }));
  ASSERT_TRUE(WaitFor([&] { return FileExists(bed.root() / "hung"); }));
  const auto began = std::chrono::steady_clock::now();
  const std::string result = TestAlert();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
  // The running time and the number of waiting alerts vary, so only the fixed parts before and
  // after them are compared.
  EXPECT_EQ(result.rfind(Hook() + ": busy, an earlier alert has run for ", 0), 0u) << result;
  EXPECT_NE(result.find(" alerts wait\n"), std::string::npos) << result;
}

TEST_F(AlertsTest, ACheckThatFindsMismatchesRaisesCheckMismatches) {
  WriteRecordingHook(Hook(), HookOut());
  Configure("AlertProgram=" + Hook() + "\n");
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));
  // The last argument is the number of mismatches that the check will find. It comes back as
  // ORVIK_MISMATCHES.
  ASSERT_TRUE(bed.Ctl({"mismatches", "0", "0", "5"}).first);
  // Code 150 starts a consistency check on logical drive 0, and the steps of the clock below carry
  // it to its end.
  ASSERT_EQ(bed.Status(150, {0}), 0);
  ASSERT_TRUE(WaitFor([&] {
    bed.clock().Advance(600);
    return Find(Runs(HookOut()), "CheckMismatches") != nullptr;
  }));
  // Kept in a variable because m and done refer into it.
  const std::vector<HookRun> runs = Runs(HookOut());
  const HookRun& m = *Find(runs, "CheckMismatches");
  EXPECT_EQ(m.env.at("ORVIK_SEVERITY"), "warning");
  EXPECT_EQ(m.env.at("ORVIK_LOGICAL_DRIVE"), "0");
  EXPECT_EQ(m.env.at("ORVIK_MISMATCHES"), "5");
  EXPECT_EQ(m.env.at("ORVIK_CORRECTED"), "no");
  EXPECT_EQ(m.stdinObject["ORVIK_MISMATCHES"], "5");
  const HookRun& done = *Find(runs, "CheckCompleted");
  EXPECT_EQ(done.env.at("ORVIK_MESSAGE").find("Consistency check completed on Logical Drive#0"),
            0u);
  // The number of mismatches belongs to CheckMismatches and is not repeated in the completion
  // event.
  EXPECT_EQ(done.env.count("ORVIK_MISMATCHES"), 0u);
}

}  // namespace alerts_test
}  // namespace orvik
