// The real orvikd against the real orvik-sim: start-up, the database, the
// protocol, change notification and the stop path.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "client/protocol_client.h"
#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

// Tests the daemon process from launch to exit against a simulator process below the same
// temporary root. Start launches both, waits for the log line and the port, and holds the test
// back until the first database build is over. The tests then change the simulated hardware with
// control commands and look for the effect in the log, the broadcast file, protocol replies and
// the exit status.
bool LogHas(const DaemonProcess& d, const std::string& text) {
  return ReadFile(d.LogPath()).find(text) != std::string::npos;
}

class DaemonOnSim : public ::testing::Test {
 protected:
  void Start(const std::string& scenario) {
    ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/" + scenario)));
    ASSERT_EQ(daemon.Launch(), 0);
    ASSERT_TRUE(WaitFor([&] { return LogHas(daemon, "Quorbyte IDE monitoring started"); }))
        << ReadFile(daemon.LogPath());
    ASSERT_TRUE(WaitFor([&] {
      return client.Connect("127.0.0.1", uint16_t(root.port()), 200ms) == ClientStatus::kOk;
    }));
    // Requests wait for the first database build: once one is answered, what
    // the simulator changes from here on is a change the daemon must see.
    ProtocolClient probe(99);
    int32_t status;
    Message reply;
    // A second client does the waiting and unregisters again, so the fixture's client is connected
    // but not registered when a test begins. The test of the registration error depends on that.
    ASSERT_EQ(probe.Connect("127.0.0.1", uint16_t(root.port())), ClientStatus::kOk);
    ASSERT_EQ(probe.Register(status), ClientStatus::kOk);
    ASSERT_EQ(probe.Call(308, {}, reply, 30000ms), ClientStatus::kOk);
    ASSERT_EQ(probe.Unregister(status), ClientStatus::kOk);
  }

  TempRoot root;
  SimProcess sim{root};
  DaemonProcess daemon{root, sim.socketPath()};
  ProtocolClient client{7};
};

TEST_F(DaemonOnSim, StartsBuildsServesAndStopsWithStatus2) {
  Start("default.json");
  // The file holds the process number and a newline, nothing else.
  EXPECT_EQ(ReadFile(root / "var/run/Orvik.pid"), std::to_string(daemon.DaemonPid()) + "\n");
  // Rewritten once more by the settings synchronization after the build.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(root / "usr/sbin/options").size() == 100u; }));

  Message reply;
  ASSERT_EQ(client.Call(12, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(reply.header.status, 1);
  // Still unregistered here, so the request is refused with a text instead of being carried out.
  ASSERT_EQ(client.Call(101, {0}, reply), ClientStatus::kOk);
  EXPECT_EQ(reply.header.status, 1);
  EXPECT_EQ(ReplyText(reply), "ERROR : Register the client first");
  // The text has 33 characters, and the length counts one byte more; the next error has 32 and a
  // length of 33.
  EXPECT_EQ(reply.header.dataLength, 34u);

  int32_t status;
  ASSERT_EQ(client.Register(status), ClientStatus::kOk);
  // The unknown code is sent after registering, as the registration error could otherwise hide the
  // one expected here.
  ASSERT_EQ(client.Call(9999, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(ReplyText(reply), "ERROR : Invalid Function request");
  EXPECT_EQ(reply.header.dataLength, 33u);

  // The database the build made: four drives and the RAID 1 logical drive
  // (a hot spare is no spare pool under IRCD 3).
  auto word = [](const Message& m) { return int32_t(LoadU32(m.data.data())); };
  ASSERT_EQ(client.Call(308, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(word(reply), 4);
  ASSERT_EQ(client.Call(106, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(word(reply), 1);
  ASSERT_EQ(client.Call(104, {0}, reply), ClientStatus::kOk);
  EXPECT_EQ(ReplyText(reply), "Raid 1");

  auto exit = daemon.Stop();
  ASSERT_TRUE(exit);
  // An ordered stop ends with 2; a port that is taken ends with 5, as the last test shows.
  EXPECT_EQ(exit->status, 2);
  EXPECT_TRUE(LogHas(daemon, "Quorbyte IDE monitoring is shutting down"));
  EXPECT_NE(ReadFile(root / "orvikd.stdout").find("***************************EndOfOrvik\n"),
            std::string::npos);
  EXPECT_FALSE(FileExists(root / "var/run/Orvik.pid"));
}

TEST_F(DaemonOnSim, DriveStateChangeNotifiesRegisteredClient) {
  Start("default.json");
  int32_t status;
  // Starts as true, so that the false expected below must come from the query.
  bool changed = true;
  ASSERT_EQ(client.Register(status), ClientStatus::kOk);
  // Taken before the drive is touched, to show that no change was pending.
  ASSERT_EQ(client.ChangeQuery(status, changed), ClientStatus::kOk);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(changed);
  // Sets drive 1 of controller 0 to state 2. The daemon calls that drive PORT # 2 and the state
  // Failed.
  ASSERT_TRUE(sim.Ctl({"drive-state", "0", "1", "2"}).first);
  EXPECT_TRUE(WaitFor([&] {
    return client.ChangeQuery(status, changed) == ClientStatus::kOk && changed;
  }, 20000ms));
  // Checked without waiting: the log line must be written by the time a client is told of the
  // change.
  EXPECT_TRUE(LogHas(daemon, "Physical drive 'PORT # 2' status : Failed"));
  EXPECT_NE(ReadFile(root / "wall.txt").find("Physical drive 'PORT # 2' status : Failed"),
            std::string::npos);

  // The event ring holds the state change: type 4, new state 2, case 0.
  Message reply;
  ASSERT_EQ(client.Call(702, {}, reply), ClientStatus::kOk);
  int32_t counter = int32_t(LoadU32(reply.data.data()));
  bool found = false;
  // Events are numbered from 1, so the counter is also the number of the last one.
  for (int32_t n = 1; n <= counter; ++n) {
    ASSERT_EQ(client.Call(703, {n}, reply), ClientStatus::kOk);
    ASSERT_EQ(reply.header.dataLength, 15u);
    const uint8_t* e = reply.data.data();
    // Byte 4 is the type, byte 7 the new state and byte 9 the case. Other events may lie in the
    // ring, so one match is enough.
    if (e[4] == 4 && e[7] == 2 && e[9] == 0) found = true;
  }
  EXPECT_TRUE(found) << counter << " events";
}

TEST_F(DaemonOnSim, MediaErrorsPastTheThresholdAreReported) {
  Start("default.json");
  ASSERT_TRUE(sim.Ctl({"media-errors", "0", "0", "33"}).first);
  EXPECT_TRUE(WaitFor([&] {
    return LogHas(daemon, "Physical drive 'PORT # 0' reached error threshold 33");
  }, 20000ms)) << ReadFile(daemon.LogPath());
  EXPECT_TRUE(LogHas(daemon, "New media error found on controller 0 channel 0 drive Master. "
                             "Total number of errors for this drive is equal to 33"));
}

TEST_F(DaemonOnSim, ScsiRouteFindsTheDriverThroughItsDisks) {
  // This scenario lists no character device. Start succeeds only if monitoring begins and a
  // request is answered, so much of the test is done here.
  Start("scsi_route.json");
  int32_t status;
  ASSERT_EQ(client.Register(status), ClientStatus::kOk);
  Message reply;
  ASSERT_EQ(client.Call(9999, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(ReplyText(reply), "ERROR : Invalid Function request");
  auto exit = daemon.Stop();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 2);
}

TEST_F(DaemonOnSim, ListenSocketInUseExits5AfterShutdown) {
  // Start is not used, because it waits for a daemon that serves clients.
  ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/default.json")));
  // Somebody else holds the port on every interface.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the address stays INADDR_ANY, which covers every interface.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(root.port()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(daemon.Launch(), 0);
  // Nobody stops the daemon here; it has to give up by itself.
  auto exit = daemon.WaitExit();
  ::close(fd);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 5);
  EXPECT_TRUE(LogHas(daemon, "Quorbyte IDE monitoring is shutting down"));
  // The failed start must leave no process file behind.
  EXPECT_FALSE(FileExists(root / "var/run/Orvik.pid"));
}

}  // namespace
}  // namespace orvik::test
