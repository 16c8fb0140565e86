// The real orvikd against the real orvik-sim with the first driver
// generation: the database, the protocol's reads, the automatic rebuild of
// a degraded mirror onto a hot spare with the alerts it raises, and a check
// started by a client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "client/protocol_client.h"
#include "common/bytes.h"
#include "protocol/reply_blocks.h"
#include "settings/options_record.h"
#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

// Runs the simulator and the daemon as separate processes below one temporary root and talks to
// the daemon as a protocol client. Start brings them up in order: simulator, its speed, the
// daemon's options, the daemon, then registration and a first answered request. The test follows a
// rebuild that the daemon begins by itself, then a check it requests, through the log, status
// replies and the lines an alert hook writes.
class ClassicDaemon : public ::testing::Test {
 protected:
  void Start(const std::string& scenario, const std::string& speed) {
    ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/" + scenario)));
    // Set before the daemon exists, so that a rebuild begun right after its launch already runs at
    // this speed.
    ASSERT_TRUE(sim.Ctl({"speed", speed}).first);
    // Polled every second, so that an operation is seen under way.
    OptionsRecord options;
    SetDefaultSettings(options);
    options.pollInterval = 1;
    OptionsBytes bytes = EncodeOptionsRecord(options);
    ::mkdir((root / "usr").c_str(), 0755);
    ::mkdir((root / "usr/sbin").c_str(), 0755);
    // Written before the launch, so that the daemon can start with the short interval.
    WriteFile(root / "usr/sbin/options", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(daemon.Launch(), 0);
    ASSERT_TRUE(WaitFor([&] {
      return client.Connect("127.0.0.1", uint16_t(root.port()), 200ms) == ClientStatus::kOk;
    }));
    int32_t status;
    ASSERT_EQ(client.Register(status), ClientStatus::kOk);
    Message reply;
    // The first answer waits for the database build, hence the long limit. Tests can query the
    // database once Start returns.
    ASSERT_EQ(client.Call(308, {}, reply, 30000ms), ClientStatus::kOk);
  }
  bool Logged(const std::string& text) {
    return ReadFile(daemon.LogPath()).find(text) != std::string::npos;
  }
  std::string Text(int32_t code, std::initializer_list<int32_t> words) {
    Message reply;
    EXPECT_EQ(client.Call(code, words, reply), ClientStatus::kOk);
    return ReplyText(reply);
  }
  int32_t Word(int32_t code, std::initializer_list<int32_t> words) {
    Message reply;
    EXPECT_EQ(client.Call(code, words, reply), ClientStatus::kOk);
    // A reply too short for a word gives -1 instead of a read past its end.
    return reply.data.size() >= 4 ? int32_t(LoadU32(reply.data.data())) : -1;
  }
  std::optional<LogicalDriveStatus> Status(int32_t ld) {
    Message reply;
    // A failed call gives no value rather than a test failure, because this is used while polling
    // and the next round tries again.
    if (client.Call(114, {ld}, reply) != ClientStatus::kOk) return std::nullopt;
    return DecodeLogicalDriveStatus(reply.data);
  }

  // The root comes first because the others are built on it; it is also destroyed last, after the
  // processes that use it.
  TempRoot root;
  SimProcess sim{root};
  DaemonProcess daemon{root, sim.socketPath()};
  ProtocolClient client{7};
};

TEST_F(ClassicDaemon, DegradedMirrorRebuiltOntoTheHotSpareThenCheckedOnRequest) {
  // The hook writes one line per alert: its event name.
  const std::string hook = root / "hook.sh", hookOut = root / "hook.out";
  // The hook empties its standard input first, so the writer does not meet a closed pipe.
  // Appending keeps the alerts in the order they came.
  WriteFile(hook, "#!/bin/sh\ncat >/dev/null\necho \"$ORVIK_EVENT\" >> " + hookOut + "\n");
  ::chmod(hook.c_str(), 0755);
  std::filesystem::create_directories(root / "etc/orvik");
  // The configuration must be in place before Start launches the daemon.
  WriteFile(root / "etc/orvik/orvikd.conf", "AlertProgram=" + hook + "\nAlertTimeout=5\n");
  // 20000000 KiB: about 4 s at this speed.
  Start("classic_degraded_raid1_spare.json", "10000000");
  EXPECT_EQ(Word(308, {}), 4);
  EXPECT_EQ(Word(106, {}), 2) << "the mirror and the spare pool";
  EXPECT_EQ(Text(104, {0}), "Raid 1");
  EXPECT_EQ(Text(103, {0}), "/srv");

  ASSERT_TRUE(WaitFor([&] { return Logged("Rebuilding was started on Logical Drive#0"); }))
      << ReadFile(daemon.LogPath());
  bool estimated = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        std::optional<LogicalDriveStatus> s = Status(0);
        // Latched, because a remaining time can be seen only while the rebuild runs, and the loop
        // ends after it.
        estimated = estimated || (s && s->progress > 0 && s->secondsRemaining > 0);
        return Logged("Rebuilding completed successfully on Logical Drive#0");
      },
      30000ms))
      << ReadFile(daemon.LogPath());
  EXPECT_TRUE(estimated) << "progress and a remaining time while it ran";
  EXPECT_TRUE(WaitFor([&] { return Text(107, {0}) == "Optimal"; })) << Text(107, {0});
  EXPECT_FALSE(Logged("Internal error")) << ReadFile(daemon.LogPath());
  const std::vector<std::string> rebuildAlerts = {"RebuildStarted", "ArrayOptimal",
                                                  "RebuildCompleted"};
  auto alerted = [&] {
    // The hook creates the file with its first alert, so until then there is nothing to read.
    if (!FileExists(hookOut)) return false;
    std::vector<std::string> seen;
    for (const std::string& line : ReadLines(hookOut))
      if (std::find(rebuildAlerts.begin(), rebuildAlerts.end(), line) != rebuildAlerts.end())
        seen.push_back(line);
    // Other events are filtered out, but these three must come once each and in this order; a
    // repeated one would keep the comparison false until the wait runs out.
    return seen == rebuildAlerts;
  };
  EXPECT_TRUE(WaitFor(alerted)) << (FileExists(hookOut) ? ReadFile(hookOut) : "no alert");

  Message reply;
  ASSERT_EQ(client.Call(150, {0}, reply), ClientStatus::kOk);
  // Status 0 accepts the request; the start itself is awaited in the log.
  EXPECT_EQ(reply.header.status, 0) << ReplyText(reply);
  ASSERT_TRUE(WaitFor([&] { return Logged("Check Consistency was started on Logical Drive#0"); }))
      << ReadFile(daemon.LogPath());
  ASSERT_TRUE(
      WaitFor([&] { return Logged("Check Consistency completed successfully on Logical Drive#0"); },
              30000ms))
      << ReadFile(daemon.LogPath());

  // An empty result would mean that no exit was obtained from the daemon.
  auto exit = daemon.Stop();
  ASSERT_TRUE(exit);
}

}  // namespace
}  // namespace orvik::test
