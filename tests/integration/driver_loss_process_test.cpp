// The real orvikd and orvik-sim: the simulator killed during a rebuild and
// started again, or stopped (a driver that hangs) and resumed. The daemon
// says so once, flags it to clients, reopens the driver by itself and
// reports the rebuild's end once; while the driver hangs it goes on
// answering consoles.
#include <gtest/gtest.h>

#include <string>

#include "client/protocol_client.h"
#include "common/bytes.h"
#include "settings/options_record.h"
#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

size_t LinesIn(const std::string& path, const std::string& line) {
  if (!FileExists(path)) return 0;
  size_t n = 0;
  for (const std::string& l : ReadLines(path)) n += l == line;
  return n;
}

// The loss line names the deadline the stalled request missed: 4 s, or 15 s
// when the stop caught one of the requests that are slow by nature.
size_t LossLinesIn(const std::string& path) {
  return LinesIn(path, "3 Driver communication lost: no answer for 4 s") +
         LinesIn(path, "3 Driver communication lost: no answer for 15 s");
}

// The daemon's settings with polls every second.
void WriteOneSecondPolls(const TempRoot& root) {
  OptionsRecord options;
  SetDefaultSettings(options);
  options.pollInterval = 1;
  OptionsBytes bytes = EncodeOptionsRecord(options);
  WriteFile(root / "usr/sbin/options", std::string(bytes.begin(), bytes.end()));
}

// The driver-health request: whether the driver is lost, and since when.
std::pair<uint32_t, uint64_t> DriverHealth(ProtocolClient& client) {
  Message reply;
  if (client.Call(801, {}, reply, Timeout(5000)) != ClientStatus::kOk || reply.header.status != 0 ||
      reply.header.dataLength < 12) {
    ADD_FAILURE() << "no driver-health answer";
    return {~0u, 0};
  }
  return {LoadU32(reply.data.data()), LoadU64(reply.data.data() + 4)};
}

TEST(DriverLossProcess, SimulatorKilledMidRebuildIsToldReopenedAndTheEndReportedOnce) {
  TempRoot root;
  WriteOneSecondPolls(root);
  const std::string scenario = SourcePath("sim/scenarios/rebuild_running.json");
  SimProcess sim(root);
  ASSERT_TRUE(sim.Start(scenario));
  const std::string syslog = root / "syslog.txt";
  auto has = [&](const std::string& line) {
    return WaitFor([&] { return LinesIn(syslog, line) >= 1; }, std::chrono::milliseconds(20000));
  };
  const std::string lost =
      "3 Driver communication lost: Transport endpoint is not connected (errno 107)";
  const std::string completed = "6 Rebuilding completed successfully on Logical Drive#0";

  DaemonProcess daemon(root, sim.socketPath());
  ASSERT_EQ(daemon.Launch(), 0);
  ASSERT_TRUE(has("6 Rebuilding was started on Logical Drive#0"));
  ProtocolClient client{41};
  ASSERT_EQ(client.Connect("127.0.0.1", uint16_t(root.port())), ClientStatus::kOk);
  int32_t status = -1;
  ASSERT_EQ(client.Register(status), ClientStatus::kOk);
  EXPECT_EQ(DriverHealth(client).first, 0u);

  sim.Kill();
  ASSERT_TRUE(has(lost));
  auto [isLost, since] = DriverHealth(client);
  EXPECT_EQ(isLost, 1u);
  EXPECT_GT(since, 0u);

  ASSERT_TRUE(sim.Start(scenario));
  ASSERT_TRUE(has("6 Driver communication restored"));
  EXPECT_EQ(DriverHealth(client), (std::pair<uint32_t, uint64_t>{0, 0}));
  ASSERT_TRUE(sim.Ctl({"speed", "1e9"}).first);
  ASSERT_TRUE(has(completed));
  // Two more cycles, each seen by the media error it reports, say nothing
  // more about the rebuild or the driver.
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(sim.Ctl({"media-errors", "0", "3", std::to_string(n)}).first);
    ASSERT_TRUE(
        has("4 New media error found on controller 0 channel 1 drive Slave. Total "
            "number of errors for this drive is equal to " +
            std::to_string(n)));
  }
  client.Close();
  auto exit = daemon.Stop();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 2);
  EXPECT_EQ(LinesIn(syslog, lost), 1u);
  EXPECT_EQ(LinesIn(syslog, "6 Driver communication restored"), 1u);
  EXPECT_EQ(LinesIn(syslog, completed), 1u);
}

TEST(DriverLossProcess, StoppedSimulatorIsToldOnceWhileConsolesAreStillAnswered) {
  TempRoot root;
  WriteOneSecondPolls(root);
  SimProcess sim(root);
  ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/default.json")));
  const std::string syslog = root / "syslog.txt";
  const std::string restored = "6 Driver communication restored";
  DaemonProcess daemon(root, sim.socketPath());
  ASSERT_EQ(daemon.Launch(), 0);
  ProtocolClient client{42};
  ASSERT_TRUE(WaitFor([&] {
    int32_t status = -1;
    return client.Connect("127.0.0.1", uint16_t(root.port())) == ClientStatus::kOk &&
           client.Register(status) == ClientStatus::kOk;
  }));
  EXPECT_EQ(DriverHealth(client).first, 0u);

  ASSERT_TRUE(sim.Stall());
  // Every question is answered within the console's own time-out, from the
  // first one after the stop to the one that hears of the loss.
  const auto stopped = std::chrono::steady_clock::now();
  uint32_t health = 0;
  while (health == 0 && std::chrono::steady_clock::now() - stopped < std::chrono::seconds(20))
    health = DriverHealth(client).first;
  EXPECT_EQ(health, 1u);
  // The flag is up a moment before the line is written.
  EXPECT_TRUE(WaitFor([&] { return LossLinesIn(syslog) == 1; })) << ReadFile(syslog);
  // What the database holds is answered; what needs the driver is not ready.
  Message reply;
  ASSERT_EQ(client.Call(308, {}, reply, Timeout(5000)), ClientStatus::kOk);
  EXPECT_EQ(LoadU32(reply.data.data()), 4u) << "drives in the database";
  ASSERT_EQ(client.Call(333, {0}, reply, Timeout(5000)), ClientStatus::kOk);
  EXPECT_EQ(reply.header.status, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data.data()), reply.header.dataLength),
            std::string("Function not yet ready!", 24));

  sim.Resume();
  EXPECT_TRUE(
      WaitFor([&] { return LinesIn(syslog, restored) == 1; }, std::chrono::milliseconds(40000)));
  EXPECT_EQ(DriverHealth(client), (std::pair<uint32_t, uint64_t>{0, 0}));
  client.Close();
  auto exit = daemon.Stop();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 2);
  EXPECT_EQ(LossLinesIn(syslog), 1u);
}

}  // namespace
}  // namespace orvik::test
