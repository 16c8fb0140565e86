// The MP driver's behaviour: what its configuration, lists and status block
// show as drives fail, leave, arrive and change, SMART, the error-log flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sim/mp/testing/mp_test_driver.h"

namespace orvik::sim::testing {
namespace {

// Where each listed drive appears: "slot L of N", "spare", "unassigned";
// every present drive must appear exactly once.
std::map<uint32_t, std::string> MpWhereDrivesAre(MpDriver& d) {
  // Callers compare the map or look a position up in it. A position found in no place has no
  // entry, and that is how a removed drive shows.
  std::map<uint32_t, std::string> out;
  // A second place for the same position fails the expectation but still overwrites the entry, so
  // the map ends with the last place found: slots first, then spares, then unassigned.
  auto add = [&](uint32_t p, const std::string& where) {
    EXPECT_FALSE(out.count(p)) << "position " << p << " in " << out[p] << " and " << where;
    out[p] = where;
  };
  mp::Configuration c = d.Configuration();
  // Absent slots are skipped although they keep their position code. Otherwise a new drive at
  // position 2 would clash with the slot that the removed drive left behind.
  for (size_t i = 0; i < c.UsableCount(); ++i)
    for (size_t l = 0; l < c.entries[i].UsableSlotCount(); ++l)
      if (c.entries[i].slots[l].present)
        add(c.entries[i].slots[l].positionCode,
            "slot " + std::to_string(l) + " of " + std::to_string(c.entries[i].number));
  mp::DriveList spares = d.HotSpares(), unassigned = d.Unassigned();
  for (size_t k = 0; k < spares.UsableCount(); ++k) add(spares.records[k].positionCode, "spare");
  for (size_t k = 0; k < unassigned.UsableCount(); ++k)
    add(unassigned.records[k].positionCode, "unassigned");
  return out;
}

// The expected values tie the scenario to the wire units. Sizes are in 512-byte sectors, so
// 80000000 sectors are 40000000 KiB. The serial and firmware are read from slot 1, which holds
// position 2, so slot index and position code cannot be mixed up unnoticed.
TEST(MpBehaviourTest, DefaultScenarioAsTheDriverDescribesIt) {
  SimFixture f("mp_default.json");
  MpDriver d(f, MpForm::kCharDevice);
  mp::Configuration c = d.Configuration();
  ASSERT_EQ(c.count, 1);
  const mp::LogicalDriveEntry& ld = c.entries[0];
  EXPECT_EQ(ld.kind, 2u);
  EXPECT_EQ(ld.number, 0u);
  EXPECT_EQ(ld.driverValue, 1u);
  EXPECT_EQ(ld.slotCount, 2u);
  EXPECT_EQ(ld.stripeSectors, 128u);
  EXPECT_EQ(ld.sectors, 80000000u);
  const mp::DriveRecord& m = ld.slots[1];
  EXPECT_EQ(m.positionCode, 2u);
  EXPECT_EQ(m.model, "QUORBYTE QD040P");
  EXPECT_EQ(m.serial, "P1000A03");
  EXPECT_EQ(m.firmware, "QP2.01");
  EXPECT_EQ(m.transferMode, 12u);
  EXPECT_EQ(m.sectors, 80000000u);
  EXPECT_EQ(m.present, 1);
  EXPECT_EQ(m.smartSupported, 1);
  EXPECT_EQ(m.smartEnabled, 1);

  // Comparing the whole map also proves that no further position is listed anywhere.
  EXPECT_EQ(MpWhereDrivesAre(d),
            (std::map<uint32_t, std::string>{
                {0, "slot 0 of 0"}, {1, "spare"}, {2, "slot 1 of 0"}, {3, "unassigned"}}));
  EXPECT_EQ(d.HotSpares().records[0].state, 13u);
  mp::DriveRecord ready = d.Unassigned().records[0];
  EXPECT_EQ(ready.state, 255u);
  EXPECT_EQ(ready.smartSupported, 0);
  EXPECT_EQ(ready.smartEnabled, 0);
  mp::StatusBlock s = d.Status();
  // The status block is indexed by position, not by list order: the spare's 13 stands at index 1
  // and the unassigned drive's 255 at index 3.
  EXPECT_EQ(s.driveStates, (std::array<uint32_t, 4>{0, 13, 0, 255}));
  EXPECT_EQ(s.logicalDriveStates[0], 0u);
}

// Controller 1 has two drives in state 255 to show that they leak into neither the unassigned list
// nor the status block. Positions 1 to 3 of controller 0 are empty and read 15. SMART drive number
// 1 does not exist because numbering covers controller 0, whose single drive is number 0.
TEST(MpBehaviourTest, ControllerlessCommandsDescribeControllerZeroOnly) {
  auto f = SimFixture::FromJson(R"({"generation": "mp", "controllers": [
      {"pci": [0, 9, 0], "drives": [{"position": 0, "state": 13}]},
      {"pci": [0, 10, 0], "drives": [{"position": 0, "state": 255}, {"position": 1, "state": 255}]}]})");
  MpDriver d(*f, MpForm::kCharDevice);
  EXPECT_EQ(d.HotSpares().count, 1u);
  EXPECT_EQ(d.Unassigned().count, 0u);
  EXPECT_EQ(d.Status().driveStates, (std::array<uint32_t, 4>{13, 15, 15, 15}));
  EXPECT_EQ(d.Smart(1, command_wire::kSmartReturnStatus), -ENODEV);
}

// Follows position 2 through removal, insertion and reuse. What the slot remembers is the lost
// drive, not the position, so a drive arriving at the same place does not rejoin the mirror.
TEST(MpBehaviourTest, HotPlugKeepsTheSlotAndListsTheNewDriveUnassigned) {
  SimFixture f("mp_default.json");
  MpDriver d(f, MpForm::kCharDevice);
  f.Run({"remove-drive", "0", "2"});
  mp::DriveRecord slot = d.Configuration().entries[0].slots[1];
  EXPECT_EQ(slot.positionCode, 2u);
  EXPECT_EQ(slot.present, 0);
  EXPECT_EQ(d.Status().driveStates[2], 15u);
  EXPECT_EQ(d.Status().logicalDriveStates[0], 2u);

  // The mirror stays at state 2 after the insertion, since its slot still reads absent. Getting
  // redundancy back takes a rebuild step onto some drive.
  f.Run({"insert-drive", "0", "2"});
  EXPECT_EQ(d.Configuration().entries[0].slots[1].present, 0);
  EXPECT_EQ(MpWhereDrivesAre(d)[2], "unassigned");
  EXPECT_EQ(d.Unassigned().records[0].state, 255u);  // position order: 2 before 3
  EXPECT_EQ(d.Status().driveStates[2], 255u);
  EXPECT_EQ(d.Status().logicalDriveStates[0], 2u);

  // Position 2 is still named by the mirror's slot, but that slot is lost, so the drive counts as
  // no member and the command is accepted. With position 1 there are now two spares.
  EXPECT_EQ(d.DriveCommand(command_wire::DRVCMD_MAKE_HOT_SPARE, 2), 0);
  EXPECT_EQ(MpWhereDrivesAre(d)[2], "spare");
  EXPECT_EQ(d.HotSpares().count, 2u);
}

// The steps share one fixture, so their order matters: position 1 is failed first and then made a
// spare again, and position 0 must be hidden by state 15 before state 0 brings it back.
TEST(MpBehaviourTest, EveryPresentDriveAppearsOnceThroughChanges) {
  // Each step on top of the previous ones, with where the touched drive is then.
  struct Step {
    std::vector<std::string> control;  // or a drive command below
    uint32_t command;
    uint32_t position;
    std::string where;  // empty: in no list
  };
  // State 15 hides a drive without removing it. The slot is not lost, so position 0 returns to
  // slot 0 as soon as its state is 0 again. Position 3, in contrast, is really removed and comes
  // back as a new drive, here directly as a spare through its state 13.
  const Step steps[] = {
      {{}, command_wire::DRVCMD_FAIL_DRIVE, 2, "slot 1 of 0"},
      {{}, command_wire::DRVCMD_FAIL_DRIVE, 1, "unassigned"},  // a failed spare
      {{}, command_wire::DRVCMD_MAKE_HOT_SPARE, 1, "spare"},
      {{"drive-state", "0", "0", "15"}, 0, 0, ""},
      {{"drive-state", "0", "0", "0"}, 0, 0, "slot 0 of 0"},
      {{"remove-drive", "0", "3"}, 0, 3, ""},
      {{"insert-drive", "0", "3", "--state", "13"}, 0, 3, "spare"},
      {{"drive-state", "0", "3", "255"}, 0, 3, "unassigned"},
  };
  SimFixture f("mp_default.json");
  MpDriver d(f, MpForm::kCharDevice);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.control.empty() ? "command " + std::to_string(s.command) : s.control[0]);
    if (s.control.empty())
      EXPECT_EQ(d.DriveCommand(s.command, s.position), 0);
    else
      f.Run(s.control);
    auto where = MpWhereDrivesAre(d);
    // The count check comes before the lookup because operator[] would add an empty entry for a
    // missing position, and the loop below would then take that drive as listed.
    EXPECT_EQ(where.count(s.position) ? where[s.position] : "", s.where);
    mp::StatusBlock st = d.Status();
    // Ties the two views together in both directions: a position reads 15 in the status block
    // exactly when it is in no slot and no list.
    for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(st.driveStates[p] == 15, !where.count(p)) << p;
  }
}

// Drive commands report a positive errno here, while SMART calls in this file return it negated.
// An empty position gives ENODEV for the four codes tried; a member of a logical drive gives EBUSY
// when it is to become a spare, and failing it does not end its membership.
TEST(MpBehaviourTest, DriveCommandsNeedAListedDriveAndSparesNoMember) {
  SimFixture f("mp_default.json");
  MpDriver d(f, MpForm::kCharDevice);
  f.Run({"remove-drive", "0", "3"});
  for (uint32_t code : {42u, 44u, 45u, 46u}) EXPECT_EQ(d.DriveCommand(code, 3), ENODEV) << code;
  EXPECT_EQ(d.DriveCommand(command_wire::DRVCMD_MAKE_HOT_SPARE, 0), EBUSY);
  EXPECT_EQ(d.DriveCommand(command_wire::DRVCMD_FAIL_DRIVE, 0), 0);
  EXPECT_EQ(d.DriveCommand(command_wire::DRVCMD_MAKE_HOT_SPARE, 0),
            EBUSY);  // failed, still a member
  EXPECT_EQ(d.Status().logicalDriveStates[0], 2u);
}

// Expected states run from 0 for a healthy logical drive to 3 for one that has lost data access. A
// state 1 member yields 1 while nothing worse is present. A member out of sync costs RAID 0 or a
// span everything (3), but a mirror only its redundancy (2) as long as its partner is in sync.
TEST(MpBehaviourTest, LogicalDriveStatesFollowTheMembers) {
  struct Row {
    const char* logicalDrive;
    std::vector<uint32_t> states;  // positions 0 to 3
    uint32_t expected;
  };
  const char* raid0 = R"({"number": 0, "kind": 1, "members": [0, 1], "sizeKiB": 2000})";
  const char* span = R"({"number": 0, "kind": 4, "members": [0, 1, 2], "sizeKiB": 3000})";
  const char* raid1 = R"({"number": 0, "kind": 2, "members": [0, 2], "sizeKiB": 1000})";
  const char* raid10 = R"({"number": 0, "kind": 3, "members": [0, 2, 1, 3], "sizeKiB": 2000})";
  // The RAID 10 members are listed as 0, 2, 1, 3, so the pairs are 0 with 2 and 1 with 3. States
  // {0, 2, 2, 0} hit one drive in each pair and give 2, while {0, 2, 0, 2} hit both drives of the
  // second pair and give 3. State 15 counts like a failed member.
  const Row rows[] = {
      {raid0, {0, 0, 0, 0}, 0},  {raid0, {0, 1, 0, 0}, 1},  {raid0, {0, 2, 0, 0}, 3},
      {span, {0, 0, 14, 0}, 3},  {raid1, {0, 0, 0, 0}, 0},  {raid1, {1, 0, 0, 0}, 1},
      {raid1, {0, 0, 2, 0}, 2},  {raid1, {2, 0, 14, 0}, 3}, {raid1, {1, 0, 2, 0}, 2},
      {raid10, {0, 2, 0, 0}, 2}, {raid10, {0, 2, 2, 0}, 2}, {raid10, {0, 2, 0, 2}, 3},
      {raid10, {2, 0, 2, 0}, 3}, {raid10, {0, 1, 0, 0}, 1}, {raid10, {15, 0, 0, 0}, 2},
  };
  for (const Row& row : rows) {
    std::string drives = "[";
    for (int p = 0; p < 4; ++p)
      drives += (p ? ", " : "") + std::string(R"({"position": )") + std::to_string(p) +
                R"(, "sizeKiB": 1000, "state": )" + std::to_string(row.states[size_t(p)]) + "}";
    drives += "]";
    SCOPED_TRACE(std::string(row.logicalDrive) + " " + drives);
    auto f = SimFixture::FromJson(MpJson(drives, "[" + std::string(row.logicalDrive) + "]"));
    MpDriver d(*f, MpForm::kCharDevice);
    EXPECT_EQ(d.Status().logicalDriveStates[0], row.expected);
  }
}

// Three errors raise one flag at index 2; the flag is 1, not the count. The count comes from the
// log itself, and after that request the flag is down again.
TEST(MpBehaviourTest, ErrorLogFlagRisesWithTheLogAndFallsWhenItIsRead) {
  SimFixture f("mp_default.json");
  MpDriver d(f, MpForm::kCharDevice);
  f.Run({"media-errors", "0", "2", "3"});
  EXPECT_EQ(d.Status().errorLogFlags, (std::array<uint32_t, 4>{0, 0, 1, 0}));
  auto log = command_wire::DecodeErrorLogReply(
      d.Ok(command_wire::IOC_GET_ERROR_LOG, command_wire::EncodeErrorLogRequest(2)));
  ASSERT_TRUE(log);
  EXPECT_EQ(command_wire::MediaErrorCount(*log), 3);
  EXPECT_EQ(d.Status().errorLogFlags[2], 0u);
}

TEST(MpBehaviourTest, SmartAnswersOnlyWhereSupportedAndEnabled) {
  // Drive numbers: positions 0 to 3 in order.
  struct Row {
    std::vector<std::string> control;
    uint32_t number;
    uint32_t feature;
    int64_t result;
  };
  // Rows build on each other within one fixture. The 7 returned after disabling and enabling again
  // shows that the threshold condition survives while SMART is off. An unknown feature is refused
  // even on drive 3, where the known ones return 0.
  const Row rows[] = {
      {{}, 0, command_wire::kSmartReturnStatus, 8},
      {{"smart", "0", "2", "threshold"}, 2, command_wire::kSmartReturnStatus, 7},
      {{}, 2, command_wire::kSmartDisableOperations, 0},
      {{}, 2, command_wire::kSmartReturnStatus, 0},
      {{}, 2, command_wire::kSmartEnableOperations, 0},
      {{}, 2, command_wire::kSmartReturnStatus, 7},
      {{}, 3, command_wire::kSmartReturnStatus, 0},  // not supported
      {{}, 3, command_wire::kSmartEnableOperations, 0},
      {{}, 3, command_wire::kSmartReturnStatus, 0},
      {{}, 3, 0xB0, -EINVAL},
  };
  // Both forms must give the same answers, each with the scenario that fits it and a fresh
  // fixture, since the rows change drive 2.
  for (MpForm form : {MpForm::kCharDevice, MpForm::kVariantA}) {
    SimFixture f(form == MpForm::kCharDevice ? "mp_default.json" : "mp_scsi_variant_a.json");
    MpDriver d(f, form);  // SMART itself travels in variant B on the SCSI route
    for (const Row& row : rows) {
      if (!row.control.empty()) f.Run(row.control);
      EXPECT_EQ(d.Smart(row.number, row.feature), row.result)
          << "drive " << row.number << " feature " << row.feature;
    }
    // The world's flag for drive 3 is true although the driver's record in the default scenario
    // reports smartEnabled as 0, because the drive does not support SMART.
    auto dump = nlohmann::json::parse(f.sim->Dump());
    EXPECT_EQ(dump["controllers"][0]["drives"][3]["smartEnabled"], true);  // untouched
  }
}

// Position 3 is set to its threshold so that the answers tell the drives apart: 0 for number 2 can
// only be position 3, since position 2 would answer 8.
TEST(MpBehaviourTest, SmartNumbersSkipARemovedDrive) {
  SimFixture f("mp_default.json");
  MpDriver d(f, MpForm::kCharDevice);
  f.Run({"smart", "0", "3", "threshold"});
  f.Run({"remove-drive", "0", "1"});
  // Positions 0, 2 and 3 are numbers 0, 1 and 2 now.
  EXPECT_EQ(d.Smart(1, command_wire::kSmartReturnStatus), 8);
  EXPECT_EQ(d.Smart(2, command_wire::kSmartReturnStatus), 0);  // no SMART at position 3
  EXPECT_EQ(d.Smart(3, command_wire::kSmartReturnStatus), -ENODEV);
}

// Members appear in slot order, so index 2 is position 1, the first drive of the second pair. All
// four drives are members, which leaves both lists empty. Losing one drive of a pair takes the
// logical drive to 2.
TEST(MpBehaviourTest, DumpShowsListsStatusAndMembers) {
  SimFixture f("mp_raid10.json");
  f.Run({"remove-drive", "0", "1"});
  auto mp = nlohmann::json::parse(f.sim->Dump())["mp"];
  EXPECT_EQ(mp["hotSpares"], nlohmann::json::array());
  EXPECT_EQ(mp["unassigned"], nlohmann::json::array());
  EXPECT_EQ(mp["statusBlock"]["driveStates"], nlohmann::json({0, 15, 0, 0}));
  EXPECT_EQ(mp["statusBlock"]["logicalDriveStates"][0], 2);
  auto members = mp["logicalDrives"][0]["members"];
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[2]["position"], 1);
  EXPECT_EQ(members[2]["present"], false);
  EXPECT_EQ(mp["logicalDrives"][0]["driverValue"], 2);
}

}  // namespace
}  // namespace orvik::sim::testing
