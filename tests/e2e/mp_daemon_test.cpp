// The real orvikd on orvik-sim with the MP driver generation: the console
// shows the array, a failing member reaches the log, the broadcast and the
// event ring, and a drive command goes through the protocol to the driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "client/protocol_client.h"
#include "common/bytes.h"
#include "protocol/reply_blocks.h"
#include "settings/options_record.h"
#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The tests cause a change on one side, by a simulator command or through the console or protocol,
// and look for its effect on another: console output, log, broadcast file, alert script or the
// simulator's dump. In each setup the simulator starts before the daemon, and the daemon must
// answer before a test goes on. This fixture changes the poll interval through the console once
// the daemon is up. The SMART test and the second fixture need a file in place before the launch,
// so they build their own setup, and the second one also speaks the protocol directly.
class MpDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/mp_default.json")));
    ASSERT_EQ(daemon.Launch(), 0);
    // A launch that returns 0 doesn't yet mean an answering daemon, so a harmless command is
    // repeated until it succeeds; the setting below goes through the daemon and would fail before
    // that.
    ASSERT_TRUE(WaitFor([&] { return Ctl({"raw", "551"}).status == 0; })) << Ctl({"status"}).err;
    ASSERT_EQ(Ctl({"settings", "set", "pollInterval=1"}).status, 0);
  }
  RunResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), BinPath("orvikctl"));
    return RunProgram(args, daemon.Environment());
  }
  // Text that doesn't parse gives a discarded value instead of an exception, so callers check
  // is_discarded() first.
  Json SimDump() { return Json::parse(sim.Ctl({"dump"}).second, nullptr, false); }

  // The order matters: the simulator is built from the root and the daemon from the simulator's
  // socket path, and they are destroyed in reverse.
  TempRoot root;
  SimProcess sim{root};
  DaemonProcess daemon{root, sim.socketPath()};
};

TEST_F(MpDaemon, StatusShowsTheArrayAndAFailureIsReported) {
  RunResult table = Ctl({"status"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("IRCD 2.0"));
  EXPECT_THAT(table.out, HasSubstr("Logical Drive#0  Raid 1"));
  EXPECT_THAT(table.out, HasSubstr("Optimal"));
  EXPECT_THAT(table.out, HasSubstr("Secondary Slave"));
  EXPECT_THAT(table.out, HasSubstr("Hot Spare"));

  // Controller 0, drive 2, state 2 (failed). Drives count from 0 in the order Primary Master,
  // Primary Slave, Secondary Master, Secondary Slave, so drive 2 is the Secondary Master named
  // below.
  ASSERT_TRUE(sim.Ctl({"drive-state", "0", "2", "2"}).first);
  const std::string text = "Physical drive 'Secondary Master' status : Failed";
  // Only this event is polled for; the looks at the log, the broadcast and the status after it are
  // made once.
  EXPECT_TRUE(WaitFor([&] {
    return Ctl({"events"}).out.find("went from Online to Failed") != std::string::npos;
  })) << Ctl({"events"}).out;
  EXPECT_THAT(Ctl({"events"}).out, HasSubstr("Logical Drive#0 went from Optimal to Degraded."));
  EXPECT_THAT(ReadFile(root / "var/log/Orvik.log"), HasSubstr("(ERROR) : " + text));
  EXPECT_THAT(ReadFile(root / "wall.txt"), HasSubstr(text));
  EXPECT_THAT(Ctl({"status"}).out, HasSubstr("Degraded"));
}

TEST_F(MpDaemon, DriveCommandReachesTheDriver) {
  // The unassigned ready drive becomes a second hot spare.
  RunResult r = Ctl({"spare", "3"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Json d = SimDump();
  ASSERT_FALSE(d.is_discarded());
  // The dump counts driver requests by code. A code that was never sent is missing and reads as 0,
  // so this fails plainly if the command stopped short of the driver, and also if it was sent
  // twice.
  EXPECT_EQ(d["requests"].value("46", 0), 1);
  EXPECT_EQ(d["controllers"][0]["drives"][3]["state"], 13);
  EXPECT_TRUE(WaitFor([&] {
    const std::string out = Ctl({"status"}).out;
    // The search for "Hot Spare" starts at this drive's row, because the array has a hot spare
    // from the start and its row would match too early.
    size_t row = out.find("Secondary Slave");
    return row != std::string::npos && out.find("Hot Spare", row) != std::string::npos;
  })) << Ctl({"status"}).out;
}

// SMART on MP: a line at every check that finds the error, one alert.
TEST(MpDaemonSmart, ThresholdLoggedAtEveryCheckAlertedOnce) {
  TempRoot root;
  SimProcess sim{root};
  DaemonProcess daemon{root, sim.socketPath()};
  const std::string hook = root / "hook.sh", alerts = root / "alerts.txt";
  // Each run of the hook appends one line, so the file shows how many alerts there were.
  WriteFile(hook, "#!/bin/sh\necho \"$1 $ORVIK_DRIVE_NAME\" >> " + alerts + "\n");
  ::chmod(hook.c_str(), 0755);
  // The configuration is written before Launch, so the daemon finds the alert program when it
  // starts.
  std::filesystem::create_directories(root / "etc/orvik");
  WriteFile(root / "etc/orvik/orvikd.conf", "AlertProgram=" + hook + "\n");
  ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/mp_default.json")));
  ASSERT_EQ(daemon.Launch(), 0);
  auto ctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), BinPath("orvikctl"));
    return RunProgram(args, daemon.Environment());
  };
  ASSERT_TRUE(WaitFor([&] { return ctl({"raw", "551"}).status == 0; }));
  ASSERT_EQ(ctl({"settings", "set", "pollInterval=1", "smartCheckInterval=0"}).status, 0);
  ASSERT_TRUE(sim.Ctl({"smart", "0", "0", "threshold"}).first);
  const std::string line = "New smart error found on controller 0 channel 0 drive Master";
  auto logged = [&] {
    const std::string log = ReadFile(root / "var/log/Orvik.log");
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  // Three log lines prove repeated checks. Had each check raised an alert, the file would by now
  // be likely to hold more than the single line expected below.
  ASSERT_TRUE(WaitFor([&] { return logged() >= 3; }, 20000ms))
      << ReadFile(root / "var/log/Orvik.log");
  ASSERT_TRUE(WaitFor([&] { return FileExists(alerts); }));
  EXPECT_EQ(ReadFile(alerts), "SmartError controller 0 Primary Master\n");
  daemon.Stop();
}

// A mirror degraded at start heals onto the hot spare by itself, with
// progress through the protocol; a check a client starts can be stopped.
class MpDaemonOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/mp_degraded_raid1_spare.json")));
    // One pair of 80000000 sectors: about 4 s.
    ASSERT_TRUE(sim.Ctl({"speed", "20000000"}).first);
    // The mirror starts healing without being asked, so the short poll interval has to hold from
    // the daemon's first moment. It is therefore written as an options record before the launch,
    // with the defaults for everything else.
    OptionsRecord options;
    SetDefaultSettings(options);
    options.pollInterval = 1;
    OptionsBytes bytes = EncodeOptionsRecord(options);
    WriteFile(root / "usr/sbin/options", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(daemon.Launch(), 0);
    // Each attempt gets 200 ms and is repeated until the daemon listens.
    ASSERT_TRUE(WaitFor([&] {
      return client.Connect("127.0.0.1", uint16_t(root.port()), 200ms) == ClientStatus::kOk;
    }));
    int32_t status;
    ASSERT_EQ(client.Register(status), ClientStatus::kOk);
  }
  // A log line stays once written, so polling for it can't miss a short event the way polling a
  // status can.
  bool Logged(const std::string& text) {
    return ReadFile(daemon.LogPath()).find(text) != std::string::npos;
  }
  // The log is read once, so the count is of one moment.
  size_t Count(const std::string& text) {
    const std::string log = ReadFile(daemon.LogPath());
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  std::optional<LogicalDriveStatus> Status(int32_t ld) {
    Message reply;
    if (client.Call(114, {ld}, reply) != ClientStatus::kOk) return std::nullopt;
    return DecodeLogicalDriveStatus(reply.data);
  }
  // Offset 26 of the logical-drive block: 3 while a rebuild runs.
  uint32_t BlockActivity(int32_t position) {
    Message reply;
    // The field is four bytes long, at offsets 26 to 29, so the block needs at least 30. The value
    // returned on failure can't be mistaken for 3.
    if (client.Call(1004, {position}, reply) != ClientStatus::kOk || reply.data.size() < 30)
      return ~0u;
    return LoadU32(reply.data.data() + 26);
  }
  // -1000 stands for a call that got no reply, to keep it apart from a status sent by the daemon;
  // 0 means accepted.
  int32_t StatusOf(int32_t code, int32_t p1) {
    Message reply;
    if (client.Call(code, {p1}, reply) != ClientStatus::kOk) return -1000;
    return reply.header.status;
  }
  RunResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), BinPath("orvikctl"));
    return RunProgram(args, daemon.Environment());
  }

  TempRoot root;
  SimProcess sim{root};
  DaemonProcess daemon{root, sim.socketPath()};
  // Declared last, so it is destroyed first, before the daemon it is connected to.
  ProtocolClient client{7};
};

TEST_F(MpDaemonOperations, DegradedMirrorHealsOntoTheSpareAndACheckCanBeStopped) {
  ASSERT_TRUE(WaitFor([&] { return Logged("Rebuilding was started on Logical Drive#0"); }))
      << ReadFile(daemon.LogPath());
  EXPECT_TRUE(Logged("Rebuilding Source drive Primary Master, Target drive Primary Slave"));
  // Both flags keep their value once true. What they record can be seen only while the rebuild
  // runs, and the look that finds the completion line may come after it is over.
  bool estimated = false;
  bool shownRebuilding = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        std::optional<LogicalDriveStatus> s = Status(0);
        estimated = estimated || (s && s->operation == RunningOperation::kRebuild &&
                                  s->progress > 0 && s->secondsRemaining > 0);
        shownRebuilding = shownRebuilding || BlockActivity(0) == 3;
        return Logged("Rebuilding completed successfully on Logical Drive#0");
      },
      30000ms))
      << ReadFile(daemon.LogPath());
  EXPECT_TRUE(estimated) << "progress and a remaining time while it ran";
  EXPECT_TRUE(shownRebuilding);
  ASSERT_TRUE(WaitFor([&] { return Logged("Logical Drive #0 is optimal"); }));
  EXPECT_TRUE(WaitFor([&] {
    const std::string out = Ctl({"status"}).out;
    return out.find("Optimal") != std::string::npos;
  })) << Ctl({"status"}).out;
  EXPECT_FALSE(Logged("did not start")) << ReadFile(daemon.LogPath());
  Json d = Json::parse(sim.Ctl({"dump"}).second, nullptr, false);
  ASSERT_FALSE(d.is_discarded());
  // Exactly one request of this code, so it was not repeated during the healing.
  EXPECT_EQ(d["requests"].value("8", 0), 1);
  // The rebuild went from Primary Master to Primary Slave, drives 0 and 1, which leaves 2 and 3
  // outside the mirror.
  EXPECT_EQ(d["mp"]["unassigned"], Json::array({2, 3}));

  // Slow enough to be stopped while it runs.
  ASSERT_TRUE(sim.Ctl({"speed", "1000"}).first);
  // At 1000 sectors a second the 80000000 sectors would take 80000 s, so the check can't finish
  // before the stop.
  ASSERT_EQ(StatusOf(150, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return Logged("Check Consistency was started on Logical Drive#0"); }))
      << ReadFile(daemon.LogPath());
  ASSERT_EQ(StatusOf(151, 0), 0);
  // Looked at once without polling: the line must be in the log by the time the stop is answered.
  EXPECT_TRUE(Logged("Check Consistency stopped on Logical Drive#0"));
  ASSERT_TRUE(WaitFor([&] {
    std::optional<LogicalDriveStatus> s = Status(0);
    return s && s->operation == RunningOperation::kNone;
  }));
  // Stopping the daemon first makes the log final, so the checks below also cover anything written
  // during shutdown.
  auto exit = daemon.Stop();
  ASSERT_TRUE(exit);
  EXPECT_EQ(Count("Rebuilding completed successfully on Logical Drive#0"), 1u);
  // A check that was stopped must not be reported as completed or aborted as well.
  EXPECT_FALSE(Logged("Check Consistency completed")) << ReadFile(daemon.LogPath());
  EXPECT_FALSE(Logged("Check Consistency aborted")) << ReadFile(daemon.LogPath());
}

}  // namespace
}  // namespace orvik::test
