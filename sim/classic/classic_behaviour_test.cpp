// The classic driver's behaviour: the error-entry queue, rebuilds and
// checks it runs itself, its choice of rebuild target, hot-plug.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/driver_device.h"
#include "sim/classic/testing/classic_test_driver.h"

namespace orvik::sim::testing {
namespace {

using classic::kStartCheck;
using classic::kStartRebuild;
using classic::kStopCheck;
using classic::kStopRebuild;

// Checks how the classic driver model queues error entries, runs rebuilds and checks, picks a
// rebuild target and reacts to drives coming and going. Scenarios come from files or from JSON put
// together here, one text per drive plus a list of logical drives. Control commands change the
// drives, requests start or stop operations, and the manual clock moves them on before status is
// asked for. Slots, the spare table and operations are linked: starting a rebuild can change both
// tables at once, and losing a member ends its check.
std::string DriveText(int position, uint64_t sizeKiB, int state) {
  return R"({"position": )" + std::to_string(position) + R"(, "sizeKiB": )" +
         std::to_string(sizeKiB) + R"(, "state": )" + std::to_string(state) + "}";
}

// Slot 0 is position 0 and slot 1 is position 2, which leaves positions 1 and 3 free for spares.
// The id 3 is deliberately unlike the index 0.
const std::string kMirror = R"([{"number": 3, "kind": 2, "members": [0, 2], "sizeKiB": 20000000}])";

TEST(ClassicErrorQueueTest, OneEntryPerGrownMemberThenNone) {
  SimFixture f("classic_default.json");
  ClassicDriver d(f);
  // Drive 2 grows twice before anything is read yet yields one entry, which comes before drive 0's
  // because it was queued first. The last field is the slot, so drive 2 shows as member 1.
  f.Run({"media-errors", "0", "2", "3"});
  f.Run({"media-errors", "0", "2", "5"});  // still one pending for this drive
  f.Run({"media-errors", "0", "0", "1"});
  f.Run({"media-errors", "0", "1", "4"});  // a hot spare names no logical drive

  classic::ErrorEntry e;
  EXPECT_EQ(d.NextError(e), 1);
  EXPECT_EQ(e, (classic::ErrorEntry{1, 0, 1}));
  EXPECT_EQ(d.NextError(e), 1);
  EXPECT_EQ(e, (classic::ErrorEntry{1, 0, 0}));
  EXPECT_EQ(d.NextError(e), 0);
  EXPECT_EQ(d.NextError(e), 0);
  // A drive is held back only while its entry is pending; once that is taken, new growth queues it
  // again.
  f.Run({"media-errors", "0", "2", "6"});
  EXPECT_EQ(d.NextError(e), 1);
  EXPECT_EQ(e.memberIndex, 1);
}

TEST(ClassicErrorQueueTest, TheSimulatorLinkCarriesThePositiveResult) {
  TempDir root;
  auto s = Simulator::FromFile(ScenarioPath("classic_default.json"));
  ASSERT_TRUE(s.ok()) << s.message();
  auto sim = std::move(s).value();
  ASSERT_TRUE(sim->Start(root.path()).ok());
  auto device = MakeSimLinkDriverDevice(sim->socketPath());
  DeviceOpenResult open = device->Open("/dev/QuorIDE/qb0", O_RDWR);
  ASSERT_GE(open.handle, 0);
  sim->Control({"media-errors", "0", "0", "2"});
  Bytes b(classic::kErrorEntrySize, 0);
  // The request answers 1 when it filled an entry and 0 when none is left, so the socket link must
  // pass the positive result through and not reduce it to plain success.
  EXPECT_EQ(device->Ioctl(open.handle, classic::kErrorEntryRequest, b.data(), b.size()).result, 1);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(device->Ioctl(open.handle, classic::kErrorEntryRequest, b.data(), b.size()).result, 0);
  device->Close(open.handle);
  sim->Stop();
}

TEST(ClassicOperationTest, RebuildOntoHotSpareThenCheckReportedInPerCent) {
  SimFixture f("classic_degraded_raid1_spare.json");
  ClassicDriver d(f);
  f.Run({"speed", "100000"});  // 40000000 blocks: 400 s
  EXPECT_EQ(d.Status(0).status, 2);
  EXPECT_EQ(d.Activity(0, kStartCheck), EINVAL);   // not optimal
  EXPECT_EQ(d.Activity(0, kStopRebuild), EINVAL);  // nothing runs

  ASSERT_EQ(d.Activity(0, kStartRebuild), 0);
  classic::ActivityBlock s = d.Status(0);
  EXPECT_EQ(s.status, classic::kStatusRebuilding);
  EXPECT_EQ(s.progress, 0);
  // Address 0x01 is position 1 and 0x10 is position 2. Starting the rebuild exchanges the two
  // drives at once: the spare enters slot 1 and the failed member takes over its table entry, so
  // the spare count stays at two.
  classic::DriveEntry target = d.Slot(0, 1);
  EXPECT_EQ(target.address, 0x01);  // the spare at position 1 took the slot
  EXPECT_EQ(target.state, 14u);
  classic::SpareTable spares = d.Spares();
  ASSERT_EQ(spares.UsableCount(), 2u);
  EXPECT_EQ(spares.entries[0].address, 0x10);  // the failed drive swapped out
  EXPECT_EQ(spares.entries[0].state, 2u);
  EXPECT_EQ(spares.entries[1].state, 13u);
  EXPECT_EQ(d.Activity(0, kStartRebuild), EBUSY);
  // A stop has to match the kind of operation that is running; this one must leave the rebuild
  // going.
  EXPECT_EQ(d.Activity(0, kStopCheck), EINVAL);

  f.clock.Advance(200);
  // Errors that grow on the source drive during the rebuild are added to its error count. Half of
  // the 400 seconds has passed, hence 50 per cent.
  f.Run({"media-errors", "0", "0", "2"});
  s = d.Status(0);
  EXPECT_EQ(s.status, classic::kStatusRebuilding);
  EXPECT_EQ(s.progress, 50);
  EXPECT_EQ(s.rebuildErrors, 2);
  f.clock.Advance(200);
  s = d.Status(0);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.progress, 0);
  EXPECT_EQ(d.Slot(0, 1).state, 0u);

  ASSERT_EQ(d.Activity(0, kStartCheck), 0);
  f.clock.Advance(100);
  s = d.Status(0);
  EXPECT_EQ(s.status, classic::kStatusChecking);
  EXPECT_EQ(s.progress, 25);
  EXPECT_EQ(d.Activity(0, kStopRebuild), EINVAL);
  EXPECT_EQ(d.Activity(0, kStopCheck), 0);
  EXPECT_EQ(d.Status(0).status, 0);
  EXPECT_EQ(d.Activity(0, kStopCheck), EINVAL);
}

TEST(ClassicOperationTest, ScenarioOperationsRunFromStartAndStatesFollowMembers) {
  auto f = SimFixture::FromJson(
      ClassicJson("[" + DriveText(0, 20000000, 0) + "," + DriveText(1, 20000000, 0) + "," +
                      DriveText(2, 20000000, 2) + "," + DriveText(3, 20000000, 0) + "]",
                  R"([{"number": 4, "kind": 2, "members": [0, 2], "sizeKiB": 20000000},
          {"number": 9, "kind": 2, "members": [1, 3], "sizeKiB": 20000000}])"));
  ASSERT_TRUE(f->sim);
  ClassicDriver d(*f);
  EXPECT_EQ(d.Status(4).status, 2);
  // Drive 0 belongs to logical drive 4 only, so 9 stays at 0 until its own member, drive 3,
  // changes.
  f->Run({"drive-state", "0", "0", "1"});
  EXPECT_EQ(d.Status(9).status, 0);
  f->Run({"drive-state", "0", "3", "1"});
  EXPECT_EQ(d.Status(9).status, 1);
  f->Run({"drive-state", "0", "0", "15"});
  EXPECT_EQ(d.Status(4).status, 15);  // no member in sync
  int error = 0;
  // Logical drives are found by id, not by index: 5 lies between 4 and 9 but names neither.
  Bytes b = classic::EncodeActivityBlock({5, classic::kQueryStatus, 0, 0, 0, 0});
  EXPECT_EQ(d.Request(classic::kActivityRequest, b, &error), -1);
  EXPECT_EQ(error, EINVAL);

  auto running = SimFixture::FromJson(
      ClassicJson("[" + DriveText(0, 20000000, 0) + "," + DriveText(2, 20000000, 2) + "]",
                  R"([{"number": 0, "kind": 2, "members": [0, 2], "sizeKiB": 20000000}],
          "operations": [{"type": "rebuild", "logicalDrive": 0, "progress": 40}])"));
  ASSERT_TRUE(running->sim);
  ClassicDriver r(*running);
  // The operation starts at the scenario's 40 per cent, and the clock has not moved. Its target,
  // listed in state 2, is reported as 14 while it is rebuilt.
  classic::ActivityBlock s = r.Status(0);
  EXPECT_EQ(s.status, classic::kStatusRebuilding);
  EXPECT_EQ(s.progress, 40);
  EXPECT_EQ(r.Slot(0, 1).state, 14u);  // rebuilt in place
}

TEST(ClassicOperationTest, RebuildTargetChoice) {
  struct Row {
    const char* what;
    std::string drives;
    std::vector<std::vector<std::string>> before;  // control commands
    int expectedError;
    int targetPosition;  // position code now in slot 1
  };
  // Each member holds 20000000 KiB, which a spare must at least match. In the first row 25000000
  // beats 30000000 although position 1 comes earlier; in the second 10000000 falls short, so the
  // larger spare is used. Without a spare, the rows allow a rebuild in place for a newly inserted
  // drive or an optimal mirror, but a failed member left in its slot gives ENODEV.
  const Row rows[] = {
      {"smallest sufficient spare",
       "[" + DriveText(0, 20000000, 0) + "," + DriveText(1, 30000000, 13) + "," +
           DriveText(2, 20000000, 2) + "," + DriveText(3, 25000000, 13) + "]",
       {},
       0,
       3},
      {"a spare too small is passed over",
       "[" + DriveText(0, 20000000, 0) + "," + DriveText(1, 30000000, 13) + "," +
           DriveText(2, 20000000, 2) + "," + DriveText(3, 10000000, 13) + "]",
       {},
       0,
       1},
      {"no spare: the drive put into the removed member's slot",
       "[" + DriveText(0, 20000000, 0) + "," + DriveText(2, 20000000, 0) + "]",
       {{"remove-drive", "0", "2"}, {"insert-drive", "0", "2", "--size-kib", "20000000"}},
       0,
       2},
      {"no spare and no new drive: refused",
       "[" + DriveText(0, 20000000, 0) + "," + DriveText(2, 20000000, 2) + "]",
       {},
       ENODEV,
       2},
      {"only spares too small: refused",
       "[" + DriveText(0, 20000000, 0) + "," + DriveText(1, 100, 13) + "," +
           DriveText(2, 20000000, 2) + "]",
       {},
       ENODEV,
       2},
      {"an optimal mirror is re-mirrored in place",
       "[" + DriveText(0, 20000000, 0) + "," + DriveText(2, 20000000, 0) + "]",
       {},
       0,
       2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto f = SimFixture::FromJson(ClassicJson(r.drives, kMirror));
    ASSERT_TRUE(f->sim);
    ClassicDriver d(*f);
    for (const auto& c : r.before) f->Run(c);
    EXPECT_EQ(d.Activity(3, kStartRebuild), r.expectedError);
    classic::DriveEntry slot = d.Slot(3, 1);
    // This is checked for refused starts as well, where slot 1 must still name position 2.
    EXPECT_EQ(classic::PositionOfAddress(slot.address), r.targetPosition);
    if (r.expectedError == 0) {
      EXPECT_EQ(slot.state, 14u);
      EXPECT_EQ(d.Status(3).status, classic::kStatusRebuilding);
    }
  }
}

TEST(ClassicOperationTest, SpareOfAnotherControllerTakesTheSlot) {
  SimFixture f("classic_two_controllers.json");
  ClassicDriver d(f, "/dev/qb0");
  // Slot 1 is position 0 of controller 1. The replacement sits on controller 0, so the exchange
  // has to carry the controller number along with the address in both tables.
  f.Run({"drive-state", "1", "0", "2"});
  EXPECT_EQ(d.Status(0).status, 2);
  ASSERT_EQ(d.Activity(0, kStartRebuild), 0);
  classic::DriveEntry target = d.Slot(0, 1);
  EXPECT_EQ(target.controller, 0);
  EXPECT_EQ(target.address, 0x10);
  classic::SpareTable spares = d.Spares();
  EXPECT_EQ(spares.entries[0].controller, 1);
  EXPECT_EQ(spares.entries[0].address, 0x00);
  EXPECT_EQ(spares.entries[0].state, 2u);
}

TEST(ClassicHotPlugTest, InsertionsJoinTheSparesOrRefillARemovedMembersSlot) {
  auto f = SimFixture::FromJson(ClassicJson("[" + DriveText(0, 20000000, 0) + "," +
                                                DriveText(1, 20000000, 13) + "," +
                                                DriveText(2, 20000000, 0) + "]",
                                            kMirror));
  ASSERT_TRUE(f->sim);
  ClassicDriver d(*f);
  f->Run({"speed", "100000"});

  // No slot names position 3, so the drive inserted there is appended to the spare table, already
  // in state 13.
  f->Run({"insert-drive", "0", "3"});
  classic::SpareTable spares = d.Spares();
  ASSERT_EQ(spares.UsableCount(), 2u);
  EXPECT_EQ(spares.entries[1].address, 0x11);
  EXPECT_EQ(spares.entries[1].state, 13u);
  EXPECT_TRUE(spares.entries[1].Present());

  f->Run({"remove-drive", "0", "1"});
  spares = d.Spares();
  ASSERT_EQ(spares.UsableCount(), 2u);
  EXPECT_FALSE(spares.entries[0].Present());  // kept until a drive comes back there

  ASSERT_EQ(d.Activity(3, kStartCheck), 0);
  f->Run({"remove-drive", "0", "2"});
  classic::DriveEntry slot = d.Slot(3, 1);
  EXPECT_EQ(slot.address, 0x10);
  EXPECT_FALSE(slot.Present());
  EXPECT_EQ(d.Status(3).status, 2);  // the check ended with the member

  // The slot regains a present drive but not its data, so it reads 2 and would still need a
  // rebuild. A drive returning to a spare's position is ready at once, in state 13.
  f->Run({"insert-drive", "0", "2"});
  slot = d.Slot(3, 1);
  EXPECT_TRUE(slot.Present());
  EXPECT_EQ(slot.state, 2u);
  f->Run({"insert-drive", "0", "1"});
  EXPECT_EQ(d.Spares().entries[0].state, 13u);
  EXPECT_TRUE(d.Spares().entries[0].Present());

  // The dump has to agree with the replies above: slot 1 is filled again and both spare entries
  // are still there.
  auto dump = nlohmann::json::parse(f->sim->Dump());
  EXPECT_EQ(dump["classic"]["logicalDrives"][0]["slots"][1]["present"], true);
  EXPECT_EQ(dump["classic"]["spares"].size(), 2u);
  EXPECT_EQ(dump["controllers"][0]["busType"], 0);
}

}  // namespace
}  // namespace orvik::sim::testing
