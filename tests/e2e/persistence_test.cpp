// What the daemon keeps on disk survives a crash at the worst moment, and
// files in the wrong form or with garbage in them neither hang nor fool it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/protocol_client.h"
#include "common/bytes.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "platform/paths.h"
#include "settings/options_record.h"
#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

// Runs the real daemon, talks to it in its own binary protocol, and compares the replies with its
// log and the files on disk. WaitServing has to come before other requests: it waits for the start
// in the log, connects, registers and lets the first build finish. The simulator can stall or
// refuse driver requests, which puts a crash or an error at a chosen point of a save. Tests damage
// or replace files either before the start or under the running daemon.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The records differ only in value1, so one that is lost, doubled or out of place shows when two
// lists are compared.
ActivityRecord Numbered(int32_t n) {
  ActivityRecord r;
  r.code = ACTIVITY_REBUILD_COMPLETED;
  r.day = 1;
  r.value1 = n;
  return r;
}

class Persistence : public ::testing::Test {
 protected:
  std::string Log() { return ReadFile(daemon.LogPath()); }

  // Waits for the `starts`th start and the first build behind it, then
  // connects and registers `client`.
  void WaitServing(ProtocolClient& c, size_t starts = 1) {
    // The log outlives the process, so after a restart the line of the first start is still there;
    // the caller must ask for 2 to wait for the second.
    ASSERT_TRUE(WaitFor([&] {
      return Occurrences(Log(), "Quorbyte IDE monitoring started") >= starts;
    })) << Log();
    // The log line does not prove that the port is open yet, so connecting is tried until it
    // succeeds.
    ASSERT_TRUE(WaitFor(
        [&] { return c.Connect("127.0.0.1", uint16_t(root.port()), 200ms) == ClientStatus::kOk; }));
    int32_t status;
    ASSERT_EQ(c.Register(status), ClientStatus::kOk);
    Message reply;
    ASSERT_EQ(c.Call(308, {}, reply, 30000ms), ClientStatus::kOk);  // waits for the build
  }
  void Start(ProtocolClient& c) {
    ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/default.json")));
    ASSERT_EQ(daemon.Launch(), 0);
    WaitServing(c);
  }
  OptionsRecord Settings(ProtocolClient& c) {
    Message reply;
    EXPECT_EQ(c.Call(501, {}, reply), ClientStatus::kOk);
    EXPECT_EQ(reply.header.dataLength, kOptionsRecordSize);
    return DecodeOptionsRecord(std::span<const uint8_t>(reply.data.data(), kOptionsRecordSize));
  }
  std::vector<ActivityRecord> Activity(ProtocolClient& c) {
    Message reply;
    EXPECT_EQ(c.Call(402, {}, reply), ClientStatus::kOk);
    EXPECT_EQ(reply.header.status, 0);
    int32_t count = int32_t(LoadU32(reply.data.data()));
    std::vector<ActivityRecord> out;
    // The count comes from the daemon, and a damaged log could make it absurd; the cap keeps the
    // loop finite, and a negative count reads nothing.
    for (int32_t i = 0; i < count && i < 10000; ++i) {
      EXPECT_EQ(c.Call(403, {i}, reply), ClientStatus::kOk);
      out.push_back(DecodeActivityRecord(
          std::span<const uint8_t, kActivityRecordSize>(reply.data.data(), kActivityRecordSize)));
    }
    return out;
  }
  // Only builds the request, so a test can either send it without waiting for the reply or make a
  // full call of it.
  Message SetSettingsRequest(ProtocolClient& c, const OptionsRecord& r) {
    OptionsBytes bytes = EncodeOptionsRecord(r);
    return c.MakeRawRequest(502, bytes);
  }

  TempRoot root;
  SimProcess sim{root};
  DaemonProcess daemon{root, sim.socketPath()};
};

TEST_F(Persistence, SettingsAndActivityLogSurviveAKillWhileTheDriverIsStalled) {
  {
    // The history is written before the daemon exists, and the block ends this log object before
    // the daemon opens the same file.
    ActivityLog history(Paths(root.path()), nullptr);
    ASSERT_EQ(history.CreateActivityLog(), 0);
    for (int i = 0; i < 20; ++i) history.AppendRawActivityRecord(Numbered(i));
  }
  ProtocolClient client(7);
  Start(client);
  std::vector<ActivityRecord> history = Activity(client);
  ASSERT_EQ(history.size(), 20u);

  OptionsRecord wanted = Settings(client);
  wanted.errorThreshold = 11;
  wanted.smartCheckInterval = 33;
  // Changing the size makes the daemon rewrite the activity log during the save, so the 20 records
  // have to survive the resize as well as the crash.
  wanted.activityLogSize = 50;
  wanted.controllerSettingCopy = 50;
  // The save reaches the driver (the SMART switch) only after the file is
  // written; with the driver stalled it hangs right there.
  ASSERT_TRUE(sim.Stall());
  // Send and not Call: with the driver stalled no reply can come, and the test would be stuck
  // here.
  ASSERT_EQ(client.Send(SetSettingsRequest(client, wanted)), ClientStatus::kOk);
  OptionsBytes bytes = EncodeOptionsRecord(wanted);
  const std::string optionsPath = root / "usr/sbin/options";
  EXPECT_TRUE(WaitFor([&] {
    // Compares all bytes, so a half-written record does not count as saved.
    return ReadFile(optionsPath) == std::string(bytes.begin(), bytes.end());
  })) << "the record is written before the driver is asked";
  EXPECT_TRUE(WaitFor([&] {
    struct stat st {};
    // A size of 50 in the settings is 50 * 1024 = 51200 bytes on disk.
    return ::stat((root / "usr/sbin/activitylog").c_str(), &st) == 0 && st.st_size == 50 * 1024;
  })) << "the resize does not wait for the driver";
  daemon.Kill();
  // Resumed only after the kill, so the old daemon cannot finish the save and hide a file that was
  // written too late.
  sim.Resume();
  // The pid file a crash leaves behind is not this test's matter.
  ASSERT_EQ(::unlink((root / "var/run/Orvik.pid").c_str()), 0);

  ASSERT_EQ(daemon.Launch(), 0);
  ProtocolClient again(8);
  WaitServing(again, 2);
  // The new process has only the files to go by, so these values must have come from disk.
  OptionsRecord kept = Settings(again);
  EXPECT_EQ(kept.errorThreshold, 11);
  EXPECT_EQ(kept.smartCheckInterval, 33);
  EXPECT_EQ(kept.activityLogSize, 50);
  EXPECT_EQ(Activity(again), history);
  // The daemon puts a file it cannot use aside under this ending; none here means that the record
  // was accepted as it was.
  EXPECT_FALSE(FileExists(optionsPath + ".bad"));
}

TEST_F(Persistence, FifosInPlaceOfFilesNeitherHangNorStopTheDaemon) {
  ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/default.json")));
  // Opening a fifo for reading normally blocks until somebody opens it for writing, and here
  // nobody does, so a plain open would hang the daemon.
  const std::string fifos[] = {root / "usr/sbin/activitylog", root / "proc/scsi/scsi"};
  for (const std::string& path : fifos) {
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  }
  ASSERT_EQ(daemon.Launch(), 0);
  ProtocolClient client(7);
  WaitServing(client);
  EXPECT_TRUE(Activity(client).empty());
  EXPECT_NE(Log().find("(WARNING) : Activity log " + fifos[0] + " is not a regular file; kept as " +
                       fifos[0] + ".bad, a new one is started"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("(WARNING) : " + fifos[1] + " refused: not a regular file"),
            std::string::npos)
      << Log();
  auto exit = daemon.Interrupt();
  ASSERT_TRUE(exit);
  // Status 2 is what a daemon returns when it is told to end, so the fifos did not disturb the
  // shutdown either.
  EXPECT_EQ(exit->status, 2);
  EXPECT_NE(Log().find("Quorbyte IDE monitoring is shutting down"), std::string::npos);
}

TEST_F(Persistence, GarbageActivityLogIsSetAsideAndReadsStaySane) {
  ProtocolClient client(7);
  Start(client);
  // Written under the running daemon, so it is the next read that meets the damage and not the
  // start.
  WriteFile(root / "usr/sbin/activitylog", std::string(102400, '\x7A'));
  Message reply;
  ASSERT_EQ(client.Call(402, {}, reply), ClientStatus::kOk);
  EXPECT_EQ(reply.header.status, 0);
  EXPECT_EQ(LoadU32(reply.data.data()), 0u);
  EXPECT_NE(Log().find("has a damaged header; kept as"), std::string::npos) << Log();
  EXPECT_EQ(ReadFile(root / "usr/sbin/activitylog.bad"), std::string(102400, '\x7A'));

  // The first read replaced the garbage with a new log, so it is put back to take the same path
  // through the console, now with a .bad file already there.
  WriteFile(root / "usr/sbin/activitylog", std::string(102400, '\x7A'));
  RunResult activity = RunProgram({BinPath("orvikctl"), "activity"}, daemon.Environment());
  EXPECT_EQ(activity.status, 0) << activity.err;
}

TEST_F(Persistence, SettingsTheDriverRefusesAreKeptLoggedAndPosted) {
  ProtocolClient client(7);
  Start(client);
  OptionsRecord wanted = Settings(client);
  wanted.errorThreshold = 12;
  wanted.controllerSettingCopy = 50;
  ASSERT_TRUE(sim.FailRequests(3, 1));  // the options command
  Message reply;
  ASSERT_EQ(client.Call(SetSettingsRequest(client, wanted), reply), ClientStatus::kOk);
  // The reply reports success because the save itself worked; the driver's refusal shows only in
  // the log and in the posted event.
  EXPECT_EQ(reply.header.status, 0);
  EXPECT_EQ(Settings(client), wanted);
  EXPECT_NE(Log().find("(ERROR) : The driver refused the settings; they are saved and in force"),
            std::string::npos)
      << Log();
  ASSERT_EQ(client.Call(702, {}, reply), ClientStatus::kOk);
  // Request 702 gives the number of the newest event and 703 fetches the event with that number,
  // so 0 would mean that nothing was posted.
  int32_t newest = int32_t(LoadU32(reply.data.data()));
  ASSERT_GT(newest, 0);
  ASSERT_EQ(client.Call(703, {newest}, reply), ClientStatus::kOk);
  ASSERT_EQ(reply.header.dataLength, kOperationEventSize);
  EXPECT_EQ(reply.data[4], EVENT_SETTINGS);
  EXPECT_EQ(reply.data[5], 1);  // refused
  EXPECT_EQ(reply.data[6], 0);  // by a settings request

  // The console tells it from that event.
  ASSERT_TRUE(sim.FailRequests(3, 1));
  RunResult set = RunProgram({BinPath("orvikctl"), "settings", "set", "errorThreshold=13"},
                             daemon.Environment());
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("The driver refused the settings; they are saved and in force."),
            std::string::npos)
      << set.out;
}

}  // namespace
}  // namespace orvik::test
