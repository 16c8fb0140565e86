// orvikctl against the daemon's real handler groups in this process: what
// each command asks, shows and answers with, including the refusals.
#include "client/console_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "client/health.h"
#include "client/status_view.h"
#include "client/testing/handler_channel.h"
#include "log/operation_events.h"
#include "tests/harness/manual_clock.h"

namespace orvik::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The default array: a serial-ATA controller, a RAID 1 logical drive 0 on
// the drives at ports 0 and 1, a hot spare and a ready drive.
class Console : public ::testing::Test {
 protected:
  Console() {
    ControllerRecord& c = b.world.AddController(kBusSerialAta, 0x24DF);
    c.pciSubsystemVendorId = 0x8086;
    // The two numbers after the controller decide the port shown in texts: 0,0 is PORT # 0, 1,0 is
    // PORT # 1, 0,1 is PORT # 2 and 1,1 is PORT # 3. Expected texts below depend on this.
    a = &b.world.AddDrive(c, 0, 0, kDriveOnline);
    m = &b.world.AddDrive(c, 1, 0, kDriveOnline);
    spare = &b.world.AddDrive(c, 0, 1, kDriveHotSpare);
    ready = &b.world.AddDrive(c, 1, 1, kDriveReady);
    ld = &b.world.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal, {a, m});
    // In KiB: 79998976 / 1024 = 78124, the "78124 MB" that the status table shows.
    ld->size = 79998976;
    ld->stripeSize = 64;
    // The status line prints this as "driver 01.05b". With the minor version set to 0 below, the
    // controller side reads "IRCD 3.0".
    b.world.db.driverVersion = {1, 5, 2};
    b.world.db.ircdVersion.minorVersion = 0;
  }
  // The bench hands out the drive numbers, so expected texts are put together from the record
  // instead of holding fixed numbers.
  std::string N(const PhysicalDriveRecord* d) { return std::to_string(d->number); }

  // Stands at 2023-11-14 22:13:20 UTC, which makes event and activity times predictable. Declared
  // before b, so it outlives the ring and the activity log that some tests attach to it.
  test::ManualClock clock{1700000000};
  ConsoleBench b;
  // These point at the bench's own records: a test changes what the daemon reports by writing
  // through them, without a request.
  PhysicalDriveRecord* a = nullptr;
  PhysicalDriveRecord* m = nullptr;
  PhysicalDriveRecord* spare = nullptr;
  PhysicalDriveRecord* ready = nullptr;
  LogicalDriveRecord* ld = nullptr;
};

// Builds one consistent rebuild by hand (mirror degraded, one member failed, the spare rebuilding)
// and expects the table and the JSON document to tell the same story with the same exit status.
TEST_F(Console, StatusShowsRunningRebuildAsTableAndJson) {
  ld->state = kLogicalDriveDegraded;
  ld->rebuildRunning = 1;
  ld->progress = 37;
  ld->secondsRemaining = 80;
  m->state = kDriveFailed;
  spare->state = kDriveRebuilding;

  ConsoleRun table = b.Run({"status"});
  // The exit status is a sum of bits: 8 for degraded and 32 for a failed drive give 40. The
  // running rebuild adds none.
  ASSERT_EQ(table.status, kHealthDegraded | kHealthDriveFailed)
      << "a degraded mirror with a failed member; the rebuild itself is no fault" << table.err;
  EXPECT_THAT(table.out, HasSubstr("driver 01.05b, IRCD 3.0: 1 controller, 1 logical drive, "
                                   "4 drives, 0 events"));
  EXPECT_THAT(table.out, HasSubstr("Halvane Embedded Server RAID Technology  SATA  150 MB/s"));
  // 80 seconds remaining become "1m 20s left" in the table, while the JSON below keeps the plain
  // number.
  EXPECT_THAT(table.out, HasSubstr("Logical Drive#0  Raid 1  78124 MB  Degraded, Rebuilding  "
                                   "rebuild 37%, 1m 20s left"));
  EXPECT_THAT(table.out, HasSubstr("  " + N(a) + " (PORT # 0), " + N(m) + " (PORT # 1)\n"))
      << "members by number and slot";
  EXPECT_THAT(table.out, HasSubstr("\n" + N(m) + "      controller 0 PORT # 1  78125 MB  Failed"));

  ConsoleRun json = b.Run({"status", "--json"});
  ASSERT_EQ(json.status, kHealthDegraded | kHealthDriveFailed) << json.err;
  Json j = Json::parse(json.out);
  EXPECT_EQ(j["exitStatus"], kHealthDegraded | kHealthDriveFailed);
  // Two problems for two status bits; the spare's Rebuilding state must not appear as a third. The
  // raw string is split so that the drive's number can go in.
  EXPECT_EQ(j["problems"], Json::parse(R"(["Logical Drive#0 Degraded", "Drive#)" + N(m) +
                                       R"( at controller 0 PORT # 1 Failed"])"));
  const Json& l = j["logicalDrives"][0];
  EXPECT_EQ(l["number"], 0);
  EXPECT_EQ(l["raid"], "Raid 1");
  EXPECT_EQ(l["state"], kLogicalDriveDegraded);
  EXPECT_EQ(l["sizeKiB"], 79998976);
  EXPECT_EQ(l["controller"], 0);
  EXPECT_EQ(l["members"], Json::parse("[" + N(a) + "," + N(m) + "]"));
  EXPECT_EQ(l["operation"],
            Json::parse(R"({"kind":"rebuild","progressPercent":37,"secondsRemaining":80})"));
  ASSERT_EQ(j["drives"].size(), 4u);
  // Drives are picked out by number, so their order in the document is not part of the
  // expectation.
  for (const Json& d : j["drives"]) {
    if (d["number"] == int(spare->number)) {
      EXPECT_EQ(d["stateText"], "Rebuilding");
      EXPECT_EQ(d["position"], "PORT # 2");
      // The spare is rebuilding but is not among the members of any logical drive, so the field is
      // null rather than 0, which would name a real one.
      EXPECT_EQ(d["logicalDrive"], nullptr);
      EXPECT_EQ(d["badBlocks"], nullptr) << "the fake controller keeps no bad-block logs";
    }
    if (d["number"] == int(m->number)) {
      EXPECT_EQ(d["state"], kDriveFailed);
    }
  }
}

TEST_F(Console, DamagedDriveTextsStillGiveValidJsonAndMetrics) {
  // A quote and a backslash, which both formats must escape, followed by two bytes that can never
  // occur in valid UTF-8.
  a->text2 = "QD\"080\\\xff\xfe";
  ConsoleRun json = b.Run({"status", "--json"});
  ASSERT_EQ(json.status, kExitOk);
  Json j = Json::parse(json.out);  // replacement characters, no exception
  ConsoleRun metrics = b.Run({"metrics"});
  ASSERT_EQ(metrics.status, kExitOk);
  EXPECT_THAT(metrics.out, HasSubstr("model=\"QD\\\"080\\\\??\""));
}

TEST_F(Console, OperationCommandsReportTheDaemonsAnswer) {
  // One row per command line. `setup` changes the array or the fake driver just before the run,
  // and `calls` lists the driver calls expected during it, in order; an empty list means that the
  // refusal came before the driver was reached.
  struct Case {
    std::vector<std::string> args;
    std::function<void()> setup;
    int status;
    std::string text;  // on stdout for success, on stderr for a refusal
    std::vector<std::string> calls;
  };
  const std::string rd = N(ready);
  const Case cases[] = {
      {{"check", "0"},
       [] {},
       kExitOk,
       "Consistency check of Logical Drive#0 started.",
       {"StartConsistencyCheck"}},
      {{"stop", "0"},
       [&] { ld->checkRunning = 1; },
       kExitOk,
       "Consistency check of Logical Drive#0 stopped.",
       {"StopConsistencyCheck"}},
      {{"stop", "0", "--yes"},
       [&] { ld->rebuildRunning = 1; },
       kExitOk,
       "Rebuild of Logical Drive#0 stopped.",
       {"StopRebuild"}},
      {{"stop", "0"}, [] {}, kExitRefused, "nothing runs on Logical Drive#0 to stop", {}},
      {{"rebuild", "0"},
       [&] { b.world.backend->results["StartRebuild"] = -1; },
       kExitRefused,
       "the daemon refused to start a rebuild of Logical Drive#0: it is Optimal; it allows now: "
       "consistency check, initialization, delete",
       {"StartRebuild"}},
      {{"check", "0"},
       [&] { b.world.backend->results["StartConsistencyCheck"] = -1; },
       kExitRefused,
       ": it is Optimal; it allows that now, but the driver did not carry it out",
       {"StartConsistencyCheck"}},
      {{"rebuild", "5"}, [] {}, kExitRefused, "the daemon knows no logical drive 5", {}},
      {{"fail", rd},
       [] {},
       kExitRefused,
       "the daemon refused to fail Drive#" + rd +
           " at controller 0 PORT # 3: it is Ready; it allows now: hot spare",
       {}},
      {{"spare", rd},
       [] {},
       kExitOk,
       "Drive#" + rd + " at controller 0 PORT # 3 is now a hot spare.",
       {"MakeHotSpare"}},
      {{"restore", "9"}, [] {}, kExitRefused, "the daemon knows no drive 9", {}},
      {{"spare", N(m)},
       [&] {
         // Both conditions matter: the drive has failed and the driver turns the request down. The
         // call is still expected, and the refusal must then explain how to get a hot spare in
         // that slot.
         m->state = kDriveFailed;
         b.world.backend->results["MakeHotSpare"] = -1;
       },
       kExitRefused,
       "A failed drive stays failed: replace the disk in its slot (the new one shows as Ready), "
       "then \"orvikctl spare " +
           N(m) + "\" makes it a hot spare",
       {"MakeHotSpare"}},
      {{"init", "0", "--yes"},
       [&] { b.world.db.ircdVersion.majorVersion = 2; },
       kExitRefused,
       "initialization needs a controller of IRCD 3 or later (this one has IRCD 2.0); nothing "
       "was sent",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // The rows share one bench, so whatever a setup can change is put back first. A new row that
    // alters something else needs its own reset here, or it leaks into the rows after it.
    ld->checkRunning = ld->rebuildRunning = 0;
    m->state = kDriveOnline;
    b.world.db.ircdVersion.majorVersion = 3;
    b.world.backend->results.clear();
    c.setup();
    ConsoleRun run;
    auto calls = b.world.CallsDuring([&] { run = b.Run(c.args); });
    // Reads of the controller settings are dropped, so the expected lists hold only the calls that
    // carry out the command.
    std::erase_if(calls, [](const std::string& s) { return s == "ReadControllerSettings"; });
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(c.status == kExitOk ? run.out : run.err, HasSubstr(c.text));
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(Console, JsonAnswerOfACommand) {
  ConsoleRun run = b.Run({"--json", "check", "0"});
  EXPECT_EQ(run.status, kExitOk);
  Json j = Json::parse(run.out);
  // Host and time differ from run to run, so they are checked by form and then erased. The rest is
  // compared as a whole, which makes any added or missing key fail the test.
  EXPECT_FALSE(j["host"].get<std::string>().empty());
  EXPECT_THAT(j["localTime"].get<std::string>(),
              ::testing::MatchesRegex("[0-9-]+T[0-9:]+[-+][0-9]+"));
  j.erase("host");
  j.erase("localTime");
  EXPECT_EQ(j, Json::parse(R"({"jsonFormatVersion":2,"exitStatus":0,"command":"check",
                               "target":"Logical Drive#0","ok":true,
                               "message":"Consistency check of Logical Drive#0 started."})"));
}

TEST_F(Console, SettingsAreCheckedThenSetByName) {
  ConsoleRun set = b.Run({"settings", "set", "pollInterval=3", "smartEnabled=off"});
  ASSERT_EQ(set.status, kExitOk) << set.err;
  EXPECT_EQ(b.world.settings.Current().pollInterval, 3);
  EXPECT_EQ(b.world.settings.Current().smartEnabled, 0);
  EXPECT_EQ(b.world.settings.Current().errorThreshold, 32) << "other fields kept";
  EXPECT_THAT(set.out, HasSubstr("Settings saved."));
  EXPECT_THAT(set.out, HasSubstr("pollInterval            3"));

  // Covers a value out of range (99, one above the maximum of 98 shown further down), a wrong word
  // for a switch, a field that cannot be set, an unknown name, a missing value, no assignment at
  // all and an unknown verb.
  for (std::vector<std::string> bad : {std::vector<std::string>{"set", "pollInterval=99"},
                                       {"set", "errorThreshold=0"},
                                       {"set", "smartEnabled=maybe"},
                                       {"set", "controllerSettingCopy=7"},
                                       {"set", "nosuch=1"},
                                       {"set", "pollInterval"},
                                       {"set"},
                                       {"frobnicate"}}) {
    // `bad` is a copy of the list's element, so the command name can be put in front; the verb is
    // then at index 1.
    bad.insert(bad.begin(), "settings");
    ConsoleRun run = b.Run(bad);
    EXPECT_EQ(run.status, kExitUsage) << bad[1];
    EXPECT_EQ(run.connects, 0) << "nothing is sent for a bad assignment";
  }
  // Still the 3 saved at the start: none of the refused lines changed the daemon's settings.
  EXPECT_EQ(b.world.settings.Current().pollInterval, 3);

  ConsoleRun json = b.Run({"settings", "--json"});
  const Json shown = Json::parse(json.out);
  EXPECT_EQ(shown["pollInterval"], 3);
  // A form offers each field with the console's own limits.
  ASSERT_TRUE(shown["fields"].is_array());
  // The fields come as an array in a fixed order, which is why this test can address them by
  // index.
  EXPECT_EQ(shown["fields"][0],
            Json::parse(R"({"name": "pollInterval", "meaning": "seconds between two polls of the)"
                        R"( driver", "settable": true, "boolean": false, "minimum": 1,)"
                        R"( "maximum": 98})"));
  EXPECT_EQ(shown["fields"][3]["name"], "autoRebuild");
  EXPECT_EQ(shown["fields"][3]["boolean"], true);
  EXPECT_EQ(shown["fields"][3]["minimum"], 0);
  // A reset is destructive and the bench offers no terminal here, so without --yes it has to stop
  // with a refusal and leave the 3 in place.
  ConsoleRun unasked = b.Run({"settings", "reset"});
  EXPECT_EQ(unasked.status, kExitRefused) << "no terminal, no --yes";
  EXPECT_THAT(unasked.err, HasSubstr("give --yes"));
  EXPECT_EQ(b.world.settings.Current().pollInterval, 3);
  ASSERT_EQ(b.Run({"settings", "reset", "--yes"}).status, kExitOk);
  // 5 is the default, so the reset really replaced the 3 set above.
  EXPECT_EQ(b.world.settings.Current().pollInterval, 5);
}

TEST_F(Console, EventsAreSentencesAndFollowPrintsOnlyNewOnes) {
  b.world.ring.SetClock(clock);
  // The position code of 0,1, the spare's place, translated to the drive code that events carry
  // for this bus; the text turns it into "PORT # 2".
  const uint8_t port2 = uint8_t(ToClientDriveCode(kBusSerialAta, DrivePositionCode(0, 1)));
  // The new state comes before the old one in the arguments, hence "went from Online to Failed".
  b.world.ring.PostEvent(MakePhysicalDriveStateEvent(m->number, 2, kDriveFailed, kDriveOnline));
  b.world.ring.PostEvent(
      MakeOperationEvent(OperationKind::kRebuild, OperationPhase::kStarted, 0xFF, 0, port2));

  ConsoleRun run = b.Run({"events", "--utc"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "#1  2023-11-14 22:13:20  Drive#" + N(m) +
                         " (PORT # 1) went from Online to Failed.\n"
                         "#2  2023-11-14 22:13:20  Rebuild started: PORT # 0 onto PORT # 2.\n");

  // Each step runs during one sleep of the follow loop, so events arrive between two looks. The
  // second step posts nothing and must print nothing.
  b.sleeper.steps = {
      [&] { b.world.ring.PostEvent(MakeLogicalDriveStateEvent(0, 0, 2)); },
      [] {},
      [&] {
        // Posts #4 to #43, more than the ring's 32 places. #12 to #43 survive, so #4 to #11 are
        // lost, which is the notice about 8 overwritten events. The last one carries i = 39, hence
        // "39 errors".
        for (int i = 0; i < 40; ++i) b.world.ring.PostEvent(MakeDriveErrorsEvent(a->number, i));
      },
  };
  ConsoleRun follow = b.Run({"events", "--follow", "--utc"});
  EXPECT_EQ(follow.status, kExitOk);
  EXPECT_THAT(follow.out, HasSubstr("#3  2023-11-14 22:13:20  Logical Drive#0 went from Degraded "
                                    "to Optimal.\n(8 events were overwritten before they could "
                                    "be read)\n#12  "));
  EXPECT_THAT(follow.out,
              HasSubstr("#43  2023-11-14 22:13:20  Drive#" + N(a) + " has 39 errors logged.\n"));
  // One sleep per scripted step; after the third, the loop takes one more look and ends.
  EXPECT_EQ(b.sleeper.sleeps, 3);

  // A fresh sleeper drops the used steps and the count of sleeps before the second follow.
  b.sleeper = ScriptedSleeper{};
  b.sleeper.steps = {[&] { b.world.ring.PostEvent(MakeLogicalDriveDeletedEvent(0, 0)); }};
  ConsoleRun lines = b.Run({"events", "--follow", "--json"});
  std::vector<std::string> jsonLines;
  // Under --follow each event is a JSON document on a line of its own, so the output is split into
  // lines before parsing.
  std::istringstream in(lines.out);
  for (std::string line; std::getline(in, line);) jsonLines.push_back(line);
  ASSERT_EQ(jsonLines.size(), 33u) << "the 32 the ring holds, then the new one";
  Json last = Json::parse(jsonLines.back());
  EXPECT_EQ(last["number"], 44);
  EXPECT_EQ(last["kind"], "logicalDrive");
  EXPECT_EQ(last["time"], 1700000000);
  EXPECT_EQ(last["text"], "Logical Drive#0 was deleted (it was Optimal).");
}

TEST_F(Console, ActivityLogRecordsAsSentences) {
  b.world.activityLog.SetClock(clock);
  b.world.activityLog.AppendActivityRecord(0, ACTIVITY_REBUILD_STARTED);
  // 5 is the count of mismatches, which the JSON gives as value1, and 2 the count of errors.
  b.world.activityLog.AppendActivityRecord(0, ACTIVITY_CHECK_COMPLETED_UNCORRECTED, 5, 2);
  // Two records exist; only the newer may show, so the rebuild's sentence must be absent.
  ConsoleRun run = b.Run({"activity", "--last", "1"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_THAT(run.out, HasSubstr("  Consistency check of Logical Drive#0 completed with 2 errors "
                                 "and 5 mismatches, not corrected.\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("Rebuild")));
  EXPECT_THAT(b.Run({"activity", "--utc"}).out,
              HasSubstr("2023-11-14 22:13:20  Rebuild of Logical Drive#0 started.\n"))
      << "the daemon's local time, read back in the console's zone, shown in UTC";
  Json j = Json::parse(b.Run({"activity", "--json", "--utc"}).out);
  EXPECT_EQ(j["records"][0]["time"], 1700000000);
  EXPECT_EQ(j["records"][0]["timeText"], "2023-11-14 22:13:20");
  // Without --last the document holds both records, oldest first.
  EXPECT_EQ(j["count"], 2);
  EXPECT_EQ(j["records"][0]["code"], ACTIVITY_REBUILD_STARTED);
  EXPECT_EQ(j["records"][1]["value1"], 5);
}

TEST_F(Console, RawShowsAnyReply) {
  ConsoleRun text = b.Run({"raw", "550"});
  EXPECT_EQ(text.status, kExitOk);
  // Five letters and the closing zero make six bytes; the text form leaves the zero out, the hex
  // dump shows it.
  EXPECT_EQ(text.out, "status 0 (success), 6 bytes\ntext \"Linux\"\n  0000  4c 69 6e 75 78 00\n");
  // A refusal changes the exit status, but the reply itself is still shown on standard output.
  ConsoleRun refused = b.Run({"raw", "101", "9"});
  EXPECT_EQ(refused.status, kExitRefused);
  EXPECT_THAT(refused.out, HasSubstr("text \"Invalid Parameter from client!\""));
  // raw accepts hexadecimal codes, unlike the drive and logical drive numbers, where "0x0" is a
  // usage error.
  ConsoleRun word = b.Run({"raw", "0x6A"});  // 106: logical-drive count
  EXPECT_THAT(word.out, HasSubstr("word 1 (0x00000001)"));
  // Raw pass-through: the fake driver adds one to every byte.
  EXPECT_EQ(b.Run({"raw", "239", "0", "2", "--data", "01:fe"}).status, kExitRefused)
      << "a raw driver command is confirmed first";
  // With -y the command goes ahead: bytes 01 fe come back as 02 ff. They are no text, so that
  // field is null.
  Json j = Json::parse(b.Run({"--json", "raw", "239", "0", "2", "--data=01:fe", "-y"}).out);
  EXPECT_EQ(j["status"], 0);
  EXPECT_EQ(j["hex"], "02ff");
  EXPECT_EQ(j["text"], nullptr);
  // No code, a code that is no number, an odd count of hex digits, one word too many, and 4098
  // digits, which are 2049 bytes and more than a request takes.
  for (std::vector<std::string> bad : {std::vector<std::string>{"raw"},
                                       {"raw", "x"},
                                       {"raw", "239", "--data", "abc"},
                                       {"raw", "1", "2", "3", "4"},
                                       {"raw", "162", "--data", std::string(4098, 'a')}}) {
    EXPECT_EQ(b.Run(bad).status, kExitUsage) << bad.size();
  }
}

TEST_F(Console, NoDaemonIsAClearErrorAndMetricsSayDown) {
  b.daemonDown = true;
  // The port in the message is the one given by --port, so the error names what was really tried.
  ConsoleRun status = b.Run({"--port", "5999", "status"});
  EXPECT_EQ(status.status, kExitUnreachable);
  EXPECT_EQ(status.err,
            "orvikctl: no daemon is listening on 127.0.0.1 port 5999 (is orvikd running?)\n");
  // metrics fails as well but still writes its text, so a collector reads orvik_up 0 instead of
  // finding nothing. The newline in front ties the match to the start of a line.
  ConsoleRun metrics = b.Run({"metrics"});
  EXPECT_EQ(metrics.status, kExitUnreachable);
  EXPECT_THAT(metrics.out, HasSubstr("\norvik_up 0\n"));
}

TEST_F(Console, BadCommandLinesNeverConnect) {
  // These are refused at different stages: most by the parser, "--json metrics" by RunCommand
  // after a good parse, and "fail 0x0" by the command itself, since the parser takes any word as
  // DRIVE. None may get as far as a connection.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"bogus"},
                                               {"--port", "0", "status"},
                                               {"--port"},
                                               {"--timeout", "-1", "status"},
                                               {"status", "extra"},
                                               {"--json", "metrics"},
                                               {"events", "--interval", "0"},
                                               {"activity", "--last", "-2"},
                                               {"rebuild"},
                                               {"fail", "-1"},
                                               {"fail", "0x0"},
                                               {"check", "0x0"},
                                               {"settings", "set", "pollInterval=0x5"},
                                               {"--port=x", "status"},
                                               {"status", "--bogus"}}) {
    ConsoleRun run = b.Run(args);
    EXPECT_EQ(run.status, kExitUsage) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(run.connects, 0);
  }
  // Help and version succeed without a daemon, at the top level, for a command and for a nested
  // verb.
  EXPECT_EQ(b.Run({"help"}).status, kExitOk);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"fail", "--help"},
                                               {"settings", "set", "-h"},
                                               {"--version"}}) {
    ConsoleRun run = b.Run(args);
    EXPECT_EQ(run.status, kExitOk) << args[0];
    EXPECT_EQ(run.connects, 0);
    EXPECT_FALSE(run.out.empty());
  }
  EXPECT_THAT(b.Run({"fail", "--help"}).out, HasSubstr("serial:TEXT"));
  // Both ways to ask for a command's page must print the same text, although one comes from
  // CLI11's help option and the other from the help command.
  EXPECT_EQ(b.Run({"help", "fail"}).out, b.Run({"fail", "--help"}).out);
  EXPECT_EQ(b.Run({"help", "nosuch"}).status, kExitUsage);
  EXPECT_EQ(b.Run({"-V"}).out, "orvikctl " + ConsoleVersion() + "\n");
}

TEST_F(Console, PortComesFromTheDaemonsPortFile) {
  std::filesystem::create_directories(b.world.root / "etc");
  // The file lies under the bench's root, which ParseConsoleOptions gets as its second argument,
  // so the machine's own port file plays no part.
  WriteFile(b.world.root / "etc/ClientPort.dat", "# comment\nClientPort=6123\n");
  ConsoleOptions o;
  std::string error;
  ASSERT_TRUE(ParseConsoleOptions({"status"}, b.world.root.path(), o, error));
  EXPECT_EQ(o.endpoint.port, 6123);
  // An explicit port wins over the file. The same `o` is used again, which works because each
  // parse starts by resetting it.
  ASSERT_TRUE(ParseConsoleOptions({"--port", "7000", "status"}, b.world.root.path(), o, error));
  EXPECT_EQ(o.endpoint.port, 7000);
  // A root without a port file gives the built-in default, and the parse still succeeds.
  ASSERT_TRUE(ParseConsoleOptions({"status"}, b.world.root / "nothing", o, error));
  EXPECT_EQ(o.endpoint.port, 5554);
}

}  // namespace
}  // namespace orvik::test
