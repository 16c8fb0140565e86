// SMART, fail-drive and event-log commands as they travel: request bytes
// checked at their offsets in both request forms, replies written where the
// driver puts them.
#include "driver/mp133/mp133_health.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "driver/shared/controller_event_log.h"
#include "tests/harness/harness.h"

namespace orvik {
namespace {

// The buffer is copied before the reply is written, so tests check what the driver sent, even at
// offsets where the answer later lands.
struct Request {
  unsigned long code;
  Bytes buffer;
};

// Records every ioctl and lets the test write the reply into the buffer.
class RecordingDevice : public DriverDevice {
 public:
  DeviceOpenResult Open(const std::string&, int) override { return {3, 0}; }
  // Records first, then fails or replies, so a failed request still counts in requests. Both
  // failAt and the reply's index count from 0 since the last requests.clear().
  DeviceIoctlResult Ioctl(int, unsigned long request, uint8_t* buffer, size_t length) override {
    requests.push_back({request, Bytes(buffer, buffer + length)});
    if (failAt == long(requests.size()) - 1) return {-1, EIO};
    if (reply) reply(requests.size() - 1, buffer, length);
    return {0, 0};
  }
  void Close(int) override {}

  std::vector<Request> requests;
  std::function<void(size_t, uint8_t*, size_t)> reply;
  // -1 matches no request, since the index compared with it starts at 0.
  long failAt = -1;
};

class Mp133HealthTest : public ::testing::Test {
 protected:
  // Builds one controller with two channels and three drives. The channel 1 slave is inserted
  // before the channel 1 master, yet the tests expect the list as channel 0 master, channel 1
  // master, channel 1 slave.
  Mp133HealthTest() {
    std::filesystem::create_directories(root / "var/log");
    auto device = std::make_unique<RecordingDevice>();
    // Env takes ownership of the device below; the raw pointer is kept so that tests can still
    // script replies and failures.
    dev = device.get();
    env = std::make_unique<Env>(Paths(root.path()), std::move(device),
                                MakeSystemServices("", "file:" + (root / "syslog")));
    log = std::make_unique<MessageLog>(*env);
    channel = std::make_unique<CommandChannel>(*dev, handle, "DriverAccessMP133Linux");
    handle.fd = 3;
    handle.kind = 5;
    channel->SetCharDeviceForm(true);
    ControllerRecord* c = db.AddController(db.NewRecord<ControllerRecord>());
    for (int i = 0; i < 2; ++i) db.AddChannel(*c, db.NewRecord<ChannelRecord>());
    for (auto [ch, devno] : {std::pair{0, 0}, {1, 1}, {1, 0}}) {
      auto d = db.NewRecord<PhysicalDriveRecord>();
      d->channel = uint8_t(ch);
      d->device = uint8_t(devno);
      db.LinkDriveToController(*d, *c);
      db.InsertPhysicalDrive(std::move(d));
    }
    db.NumberPhysicalDrives();
  }
  std::vector<PhysicalDriveRecord*> Drives() {
    std::vector<PhysicalDriveRecord*> v;
    for (PhysicalDriveRecord& d : db.physicalDriveList) v.push_back(&d);
    return v;
  }
  std::string Syslog() {
    return test::FileExists(root / "syslog") ? test::ReadFile(root / "syslog") : "";
  }
  // Character-device form: result word at 54, payload at 62.
  void ReplyResults(std::vector<uint32_t> results) {
    // Answers request i with results[i]. Requests past the end of the list get their buffer back
    // as sent, so each new round needs requests.clear() first to start again at index 0.
    dev->reply = [results](size_t i, uint8_t* buffer, size_t) {
      if (i < results.size()) StoreU32(buffer + 54, results[i]);
    };
  }

  test::TempRoot root;
  RecordingDevice* dev = nullptr;
  // Members are destroyed in reverse order, so channel and log go before env, which owns the
  // device. In the same way flags must stay ahead of db, which is built from it.
  std::unique_ptr<Env> env;
  std::unique_ptr<MessageLog> log;
  DriverHandle handle;
  std::unique_ptr<CommandChannel> channel;
  DaemonFlags flags;
  ConfigDatabase db{flags};
};

TEST_F(Mp133HealthTest, SmartStatusRequestAndAnswersInCharacterDeviceForm) {
  Mp133Health health(*channel, db, *log);
  std::vector<PhysicalDriveRecord*> d = Drives();  // positions ch0 m, ch1 m, ch1 s
  ReplyResults({8, 3, 7});
  EXPECT_TRUE(health.CheckSmartStatus());
  ASSERT_EQ(dev->requests.size(), 3u);
  const Bytes& b = dev->requests[1].buffer;
  EXPECT_EQ(dev->requests[1].code, 0x40046D01ul);
  ASSERT_EQ(b.size(), 520u + 63u);
  EXPECT_EQ(LoadU32(&b[0]), 540u);
  EXPECT_EQ(LoadU32(&b[4]), 540u);
  EXPECT_EQ(LoadU32(&b[50]), 22u);   // command code
  EXPECT_EQ(LoadU32(&b[58]), 520u);  // payload length
  EXPECT_EQ(LoadU32(&b[62]), 1u);    // drive number
  EXPECT_EQ(LoadU32(&b[66]), 0xDAu);
  EXPECT_EQ(d[0]->smartState, kSmartOk);
  EXPECT_EQ(d[1]->smartState, kSmartNotRead);  // other answers change nothing
  EXPECT_EQ(d[2]->smartState, kSmartError);
  EXPECT_EQ(Syslog(), "4 New smart error found on controller 0 channel 1 drive Slave\n");

  // Still over the threshold: logged at every check (the alert is what is
  // raised once); a failed request changes nothing.
  dev->requests.clear();
  dev->failAt = 0;
  ReplyResults({8, 8, 7});
  EXPECT_TRUE(health.CheckSmartStatus());
  EXPECT_EQ(d[0]->smartState, kSmartOk);
  EXPECT_EQ(d[1]->smartState, kSmartOk);
  EXPECT_EQ(d[2]->smartState, kSmartError);
  EXPECT_EQ(Syslog(),
            "4 New smart error found on controller 0 channel 1 drive Slave\n"
            "4 New smart error found on controller 0 channel 1 drive Slave\n");
  // Healthy once, then failing again.
  dev->failAt = -1;
  dev->requests.clear();
  ReplyResults({8, 8, 8});
  EXPECT_FALSE(health.CheckSmartStatus());
  EXPECT_EQ(d[2]->smartState, kSmartOk);
  dev->requests.clear();
  ReplyResults({8, 8, 7});
  EXPECT_TRUE(health.CheckSmartStatus());
  EXPECT_EQ(Syslog(),
            "4 New smart error found on controller 0 channel 1 drive Slave\n"
            "4 New smart error found on controller 0 channel 1 drive Slave\n"
            "4 New smart error found on controller 0 channel 1 drive Slave\n");
}

TEST_F(Mp133HealthTest, SmartStatusInPassThroughForm) {
  channel->SetCharDeviceForm(false);
  Mp133Health health(*channel, db, *log);
  // Here the result word is read at offset 20 instead of 54. The same 7 answers each request, so
  // all three drives turn to error in one round.
  dev->reply = [](size_t, uint8_t* buffer, size_t) { StoreU32(buffer + 20, 7); };
  EXPECT_TRUE(health.CheckSmartStatus());
  const Bytes& b = dev->requests[0].buffer;
  EXPECT_EQ(dev->requests[0].code, 1ul);
  ASSERT_EQ(b.size(), 4114u);
  EXPECT_EQ(LoadU32(&b[0]), 540u);
  EXPECT_EQ(b[8], 0xE0);
  // Request fields lie 24 bytes lower than in the character-device form: command code 50 to 26,
  // drive number 62 to 38, feature 66 to 42.
  EXPECT_EQ(LoadU32(&b[26]), 22u);
  EXPECT_EQ(LoadU32(&b[38]), 0u);
  EXPECT_EQ(LoadU32(&b[42]), 0xDAu);
  EXPECT_EQ(Drives()[0]->smartState, kSmartError);
}

TEST_F(Mp133HealthTest, SwitchingSmart) {
  Mp133Health health(*channel, db, *log);
  std::vector<PhysicalDriveRecord*> d = Drives();
  // Off: the failing second drive ends the walk.
  dev->failAt = 1;
  EXPECT_TRUE(health.SetSmartEnabled(false));
  // Two requests, not three: the walk stops at the failure and the third drive is never asked. The
  // call still returns true.
  ASSERT_EQ(dev->requests.size(), 2u);
  EXPECT_EQ(LoadU32(&dev->requests[0].buffer[66]), 0xD9u);
  EXPECT_EQ(d[0]->smartState, kSmartSwitchedOff);
  EXPECT_EQ(d[1]->smartState, kSmartNotRead);

  // On: 0xD8 for each drive, then one status round for all of them.
  dev->requests.clear();
  dev->failAt = -1;
  // The first three results answer the 0xD8 requests, the last three the 0xDA status round that
  // follows them.
  ReplyResults({0, 0, 0, 8, 8, 7});
  EXPECT_TRUE(health.SetSmartEnabled(true));
  ASSERT_EQ(dev->requests.size(), 6u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(LoadU32(&dev->requests[i].buffer[66]), 0xD8u);
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(LoadU32(&dev->requests[i].buffer[66]), 0xDAu);
  EXPECT_EQ(d[0]->smartState, kSmartOk);
  EXPECT_EQ(d[2]->smartState, kSmartError);

  // The pass-through form leaves smartState alone.
  channel->SetCharDeviceForm(false);
  dev->requests.clear();
  EXPECT_TRUE(health.SetSmartEnabled(false));
  // Exactly three requests also show that switching off is not followed by a status round.
  EXPECT_EQ(dev->requests.size(), 3u);
  EXPECT_EQ(d[0]->smartState, kSmartOk);
}

TEST_F(Mp133HealthTest, FailDriveSendsPositionCode) {
  Mp133Health health(*channel, db, *log);
  EXPECT_EQ(health.FailDrive(*Drives()[2]), 0);  // channel 1 slave
  const Bytes& b = dev->requests[0].buffer;
  ASSERT_EQ(b.size(), 4u + 63u);
  EXPECT_EQ(LoadU32(&b[0]), 24u);
  EXPECT_EQ(LoadU32(&b[4]), 20u);
  EXPECT_EQ(LoadU32(&b[50]), 42u);
  // 3 for channel 1 slave fits channel * 2 + device = 1 * 2 + 1. The SMART commands send the
  // drive's number instead: the channel 1 master went out as 1 there, not as 2.
  EXPECT_EQ(LoadU32(&b[62]), 3u);
  // requests was not cleared, so the next request has index 1.
  dev->failAt = 1;
  EXPECT_NE(health.FailDrive(*Drives()[0]), 0);
}

TEST_F(Mp133HealthTest, EventLogStatusStoresWordsAndStartsCollection) {
  int starts = 0;
  ControllerEventLog events(*channel, db, *log, "test", [&] { ++starts; });
  auto status = [this](uint8_t newEvents) {
    dev->reply = [newEvents](size_t, uint8_t* b, size_t n) {
      ASSERT_EQ(n, 13u + 63u);
      StoreU32(b + 62, 0x11223344);
      StoreU32(b + 66, 5);
      StoreU32(b + 70, 6);
      b[74] = newEvents;
    };
  };
  status(0);
  EXPECT_EQ(events.ReadEventLogStatus(false).code(), 0);
  EXPECT_EQ(LoadU32(&dev->requests[0].buffer[50]), 102u);
  ControllerRecord* c = db.controllerList.head();
  EXPECT_EQ(c->eventLogStatus, 0x11223344u);
  EXPECT_EQ(c->channels.head()->eventLogStatus, 5u);
  EXPECT_EQ(c->channels.head()->next->eventLogStatus, 6u);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(events.ReadEventLogStatus(true).code(), 0);
  EXPECT_EQ(starts, 1);
  status(1);
  EXPECT_EQ(events.ReadEventLogStatus(false).code(), 0);
  EXPECT_EQ(starts, 2);

  db.AddChannel(*c, db.NewRecord<ChannelRecord>());
  EXPECT_EQ(events.ReadEventLogStatus(false).code(), 0);
  EXPECT_EQ(Syslog(), "3 Internal error\n");

  dev->failAt = long(dev->requests.size());
  EXPECT_EQ(events.ReadEventLogStatus(true).code(), -1);
  EXPECT_EQ(starts, 3);
}

TEST_F(Mp133HealthTest, EventLogCountersEntriesResetAndClear) {
  ControllerEventLog events(*channel, db, *log, "test", nullptr);
  dev->reply = [](size_t i, uint8_t* b, size_t n) {
    if (i == 0) StoreU16(b + 62, 40);  // counters
    if (i == 1) {
      ASSERT_EQ(n, 20u + 63u);
      for (int k = 0; k < 16; ++k) b[66 + k] = uint8_t(0xF0 + k);
    }
  };
  command_wire::EventLogInfo info;
  ASSERT_EQ(events.GetEventLogInfo(&info).code(), 0);
  EXPECT_EQ(info.entryCount, 40);
  EXPECT_EQ(LoadU32(&dev->requests[0].buffer[50]), 103u);

  command_wire::EventEntry entry{};
  ASSERT_EQ(events.ReadEventLogEntry(7, &entry).code(), 0);
  const Bytes& b = dev->requests[1].buffer;
  EXPECT_EQ(LoadU32(&b[50]), 15u);  // the entry command's code in this form
  EXPECT_EQ(LoadU32(&b[62]), 7u);
  EXPECT_EQ(entry[0], 0xF0);
  EXPECT_EQ(entry[15], 0xFF);

  EXPECT_EQ(events.ResetEventLog().code(), 0);
  EXPECT_EQ(LoadU32(&dev->requests[2].buffer[50]), 104u);
  EXPECT_EQ(events.ClearEventLog().code(), 0);
  EXPECT_EQ(dev->requests[3].buffer.size(), 63u);
  EXPECT_EQ(LoadU32(&dev->requests[3].buffer[50]), 107u);

  channel->SetCharDeviceForm(false);
  ASSERT_EQ(events.ReadEventLogEntry(9, &entry).code(), 0);
  EXPECT_EQ(LoadU32(&dev->requests[4].buffer[26]), 105u);
  EXPECT_EQ(LoadU32(&dev->requests[4].buffer[38]), 9u);
  EXPECT_EQ(events.ResetEventLog().code(), 0);
  EXPECT_EQ(LoadU32(&dev->requests[5].buffer[0]), 36u);  // 16 zero bytes travel
}

}  // namespace
}  // namespace orvik
