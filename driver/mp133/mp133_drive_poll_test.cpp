// Following drives through the adapter status and the drive table: state
// changes, presence changes, the rescan, drives with new errors.
#include <gtest/gtest.h>

#include "driver/mp133/testing/mp133_of_facade.h"
#include "driver/mp133/testing/mp133_test_bed.h"
#include "driver/testing/drive_poll.h"

namespace orvik {
namespace {

using test::DriveFields;
using test::EntryFields;
using test::Mp133TestBed;
using test::StatusFields;

// A one-span mirror starting at 0. The members are given as drive ids, in which channel 1 begins
// at 16, not as the positions DrivesAt takes.
EntryFields Raid1(std::vector<uint8_t> drives) {
  EntryFields e;
  e.raidCode = 1;
  e.drivesPerSpan = 2;
  e.spanCount = 1;
  e.shareSectors = 2000;
  e.spans = {drives};
  e.starts = {0};
  return e;
}

// Sets nothing but the position; a test that wants another state changes the returned entry.
std::vector<DriveFields> DrivesAt(std::vector<uint32_t> positions) {
  std::vector<DriveFields> d;
  for (uint32_t p : positions) {
    DriveFields x;
    x.position = p;
    d.push_back(x);
  }
  return d;
}

// Bit p of `presence` stands for position p: 0x0B is binary 1011, so positions 0, 1 and 3 are
// occupied.
StatusFields Status(uint8_t presence) {
  StatusFields s;
  s.presence = presence;
  return s;
}

class DrivePollTest : public ::testing::Test {
 protected:
  // `positions` and `presence` have to describe the same drives, or the next poll asks for a
  // rescan. The mirror uses positions 0 and 1, so both must be in the list. A failed ASSERT leaves
  // only this helper, and the calling test runs on.
  void BuildWith(std::vector<uint32_t> positions, uint8_t presence) {
    std::vector<DriveFields> drives = DrivesAt(positions);
    bed_.ServeInstallation({Raid1({0, 1})}, drives, Status(presence));
    ASSERT_TRUE(bed_.Detect());
    ASSERT_EQ(bed_.Build(), 0);
  }
  // Replaces the reply to the status command, so later polls see the new status until it is
  // replaced again.
  void ServeStatus(const StatusFields& s) {
    bed_.device_->OnPayload(14, test::AdapterStatusReply(s));
  }
  // Splits the position into channel and device: 3 is channel 1, device 1. Gives nullptr when the
  // database has no such drive.
  PhysicalDriveRecord* At(uint32_t position) {
    return bed_.db_.FindPhysicalDrive(0, position >> 1, position & 1);
  }

  Mp133TestBed bed_;
};

TEST_F(DrivePollTest, StateChangeIsLoggedBroadcastPostedAndListed) {
  BuildWith({0, 1, 2, 3}, 0x0F);
  PhysicalDriveRecord* failing = At(1);
  StatusFields s = Status(0x0F);
  s.driveStates[1] = kDriveFailed;
  s.driveStates[3] = kDriveHotSpare;  // silent, but listed
  ServeStatus(s);
  // Drive 3 came in as online; make it differ so the change shows.
  std::vector<PhysicalDriveRecord*> changed;
  bool refresh = true;
  EXPECT_EQ(test::PollDrives(*bed_.facade_, &changed, &refresh), 0);
  EXPECT_FALSE(refresh);
  EXPECT_EQ(changed, (std::vector<PhysicalDriveRecord*>{failing, At(3)}));
  EXPECT_EQ(failing->state, kDriveFailed);
  EXPECT_EQ(At(3)->state, kDriveHotSpare);

  // Serial ATA: channel 0 slave is "PORT # 2" and travels as code 4.
  EXPECT_NE(bed_.LogText().find("(ERROR) : Physical drive 'PORT # 2' status : Failed"),
            std::string::npos);
  EXPECT_EQ(bed_.WallText(), "Physical drive 'PORT # 2' status : Failed\n");
  std::vector<OperationEvent> events = bed_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type(), EVENT_PHYSICAL_DRIVE);
  EXPECT_EQ(events[0].b(1), failing->number);
  EXPECT_EQ(events[0].b(2), 4);
  EXPECT_EQ(events[0].b(3), kDriveFailed);
  EXPECT_EQ(events[0].b(4), kDriveOnline);
  EXPECT_EQ(events[0].b(5), 0);

  // Back online: an information line; nothing when nothing changed.
  s.driveStates[1] = kDriveOnline;
  ServeStatus(s);
  EXPECT_EQ(test::PollDrives(*bed_.facade_, &changed, &refresh), 0);
  EXPECT_EQ(changed, (std::vector<PhysicalDriveRecord*>{failing}));
  EXPECT_NE(bed_.LogText().find("(INFO) : Physical drive 'PORT # 2' status : Online"),
            std::string::npos);
  EXPECT_EQ(test::PollDrives(*bed_.facade_, &changed, &refresh), 0);
  EXPECT_TRUE(changed.empty());
}

TEST_F(DrivePollTest, PresenceThatDiffersFromTheDatabaseAsksForARescanAndChangesNothing) {
  BuildWith({0, 1, 2}, 0x07);
  for (uint8_t presence : {uint8_t(0x0F), uint8_t(0x03)}) {
    StatusFields s = Status(presence);
    s.driveStates[0] = kDriveFailed;
    ServeStatus(s);
    std::vector<PhysicalDriveRecord*> changed;
    bool refresh = false;
    EXPECT_EQ(test::PollDrives(*bed_.facade_, &changed, &refresh), 1);
    EXPECT_TRUE(refresh);
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(At(0)->state, kDriveOnline);
  }
  EXPECT_TRUE(bed_.Events().empty());
}

TEST_F(DrivePollTest, RescanRemovesAndInsertsDrives) {
  BuildWith({0, 1, 3}, 0x0B);
  uint32_t removedNumber = At(3)->number;
  // Positions 0, 1 and 3 hold the numbers 0 to 2, so the drive about to vanish is number 2.
  ASSERT_EQ(removedNumber, 2u);
  // The new table lacks position 3 and has a drive at position 2, so one rescan makes both a
  // removal and an insertion.
  std::vector<DriveFields> now = DrivesAt({0, 1, 2});
  now[2].state = kDriveHotSpare;
  bed_.device_->OnPayload(15, test::DriveTableReply(now));
  // Cleared so that the check after the rescan shows the removal setting it.
  bed_.flags_.configChanged = false;

  bed_.facade_->BeginDriveRescan();
  bed_.facade_->RescanPhysicalDrives();
  bed_.facade_->EndDriveRescan();

  EXPECT_TRUE(bed_.flags_.configChanged);
  EXPECT_EQ(At(3), nullptr);
  ASSERT_NE(At(2), nullptr);
  EXPECT_EQ(At(2)->state, kDriveHotSpare);
  std::vector<uint32_t> numbers;
  for (PhysicalDriveRecord& d : bed_.db_.physicalDriveList) numbers.push_back(d.number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2}));
  // Numbers are not tied to positions: the new drive at position 2 becomes number 1, and number 2,
  // which the removed drive had, passes to one of the drives that stayed.
  EXPECT_EQ(At(2)->number, 1u);

  std::string log = bed_.LogText();
  EXPECT_NE(log.find("(WARNING) : Physical drive 'PORT # 3' removed"), std::string::npos);
  EXPECT_NE(log.find("(WARNING) : Physical drive 'PORT # 1' inserted. Status : Hot Spare"),
            std::string::npos);
  std::vector<OperationEvent> events = bed_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].b(1), removedNumber);
  EXPECT_EQ(events[0].b(2), 6);  // position 3 as a serial-ATA client shows it
  // 0xFF fills the state that does not exist: the new state of a removed drive here, the old state
  // of an inserted one below.
  EXPECT_EQ(events[0].b(3), 0xFF);
  EXPECT_EQ(events[0].b(4), kDriveOnline);
  // The last byte tells the kinds apart: 2 for a removal, 1 for an insertion, and 0 for the plain
  // state change in the first test.
  EXPECT_EQ(events[0].b(5), 2);
  EXPECT_EQ(events[1].b(1), 1);  // the number after the renumbering
  EXPECT_EQ(events[1].b(2), 2);
  EXPECT_EQ(events[1].b(3), kDriveHotSpare);
  EXPECT_EQ(events[1].b(4), 0xFF);
  EXPECT_EQ(events[1].b(5), 1);
  // The mirror kept its members.
  EXPECT_EQ(bed_.db_.logicalDriveList.head()->members.size(), 2u);
}

TEST_F(DrivePollTest, AnInsertionAloneDoesNotMarkTheConfigurationChanged) {
  BuildWith({0, 1}, 0x03);
  // Only the drive table is served anew; the rescan works from that table and not from the
  // presence bits of the status.
  bed_.device_->OnPayload(15, test::DriveTableReply(DrivesAt({0, 1, 2})));
  bed_.flags_.configChanged = false;
  bed_.facade_->RescanPhysicalDrives();
  EXPECT_FALSE(bed_.flags_.configChanged);
  EXPECT_NE(At(2), nullptr);
  EXPECT_NE(bed_.LogText().find("inserted. Status : Online"), std::string::npos);
}

TEST_F(DrivePollTest, DrivesWithNewErrorLogEntries) {
  BuildWith({0, 1, 2}, 0x07);
  StatusFields s = Status(0x07);
  s.newErrors[2] = 1;
  ServeStatus(s);
  std::vector<PhysicalDriveRecord*> drives;
  EXPECT_EQ(bed_.facade_->GetDrivesWithErrors(&drives).code(), 0);
  EXPECT_EQ(drives, (std::vector<PhysicalDriveRecord*>{At(2)}));
  // Errors reported for an empty position cannot be listed.
  s.newErrors[3] = 1;
  ServeStatus(s);
  EXPECT_EQ(bed_.facade_->GetDrivesWithErrors(&drives).code(), -1);
}

TEST_F(DrivePollTest, ErrorLogReplacesTheDrivesLogAndFailuresAreTraced) {
  BuildWith({0, 1}, 0x03);
  bed_.log_->SetTrace(2, 3);
  Bytes reply(515, 0);
  StoreU32(&reply[0], 1);
  StoreU16(&reply[4 + 11], 33);  // media error count
  reply[4 + 100] = 0xAB;
  bed_.device_->OnPayload(4, reply);
  PhysicalDriveRecord& d = *At(1);
  bed_.device_->ClearSent();
  ASSERT_EQ(bed_.facade_->ReadDriveErrorLog(d).result.code(), 0);
  std::vector<test::SentRequest> sent = bed_.device_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(LoadU32(sent[0].payload.data()), 1u);  // the position code
  EXPECT_EQ(d.mediaErrorCount(), 33);
  EXPECT_EQ(d.errorLog[100], 0xAB);

  bed_.device_->Fail(4);
  bed_.device_->Fail(58);
  EXPECT_EQ(bed_.facade_->ReadDriveErrorLog(d).result.code(), -1);
  EXPECT_EQ(bed_.facade_->ReadBadBlockLog(d).code(), -1);
  EXPECT_EQ(d.mediaErrorCount(), 33);
  bed_.log_->CloseTraceFile();
  std::string trace = bed_.TraceText();
  EXPECT_NE(trace.find("IOC_GET_ERROR_LOG\n"), std::string::npos);
  EXPECT_NE(trace.find("Error in getting Error Log drive 1\n"), std::string::npos);
  EXPECT_NE(trace.find("Error in getting SBBM Error Log drive 1\n"), std::string::npos);
}

TEST_F(DrivePollTest, BadBlockLogWithNoEntriesEmptiesTheList) {
  BuildWith({0, 1}, 0x03);
  PhysicalDriveRecord& d = *At(0);
  bed_.device_->OnPayload(58, test::BadBlockReply({16, 255, 4096}, 3));
  ASSERT_EQ(bed_.facade_->ReadBadBlockLog(d).code(), 0);
  EXPECT_EQ(d.sbbmSectors, (std::vector<uint32_t>{16, 255, 4096}));
  EXPECT_EQ(d.sbbmErrorCount, 3);
  bed_.device_->OnPayload(58, test::BadBlockReply({}, 0));
  ASSERT_EQ(bed_.facade_->ReadBadBlockLog(d).code(), 0);
  EXPECT_TRUE(d.sbbmSectors.empty());
  EXPECT_EQ(d.sbbmErrorCount, 0);
}

TEST_F(DrivePollTest, FullStatusReadFetchesChangedBadBlockLogsBetweenTwoReads) {
  BuildWith({0, 1, 2}, 0x07);
  StatusFields s = Status(0x07);
  s.flags = 0x10;
  ServeStatus(s);
  bed_.device_->OnPayload(58, test::BadBlockReply({7}, 1));
  bed_.device_->ClearSent();
  command_wire::AdapterStatus status;
  ASSERT_EQ(Mp133Of(*bed_.facade_).ReadAdapterStatus(&status, true), 0);
  EXPECT_EQ(bed_.device_->sentCodes(), (std::vector<uint32_t>{14, 58, 58, 58, 14}));
  bed_.device_->ClearSent();
  ASSERT_EQ(Mp133Of(*bed_.facade_).ReadAdapterStatus(&status, false), 0);
  EXPECT_EQ(bed_.device_->sentCodes(), (std::vector<uint32_t>{14}));
}

TEST_F(DrivePollTest, RebuildOfOneLogicalDriveShowsOnEveryLogicalDriveOfItsSpan) {
  // Two logical drives on the same two drives share one span.
  bed_.ServeInstallation({Raid1({0, 1}), Raid1({0, 1}), Raid1({16, 17})}, DrivesAt({0, 1, 2, 3}),
                         Status(0x0F));
  ASSERT_TRUE(bed_.Detect());
  ASSERT_EQ(bed_.Build(), 0);
  ASSERT_EQ(bed_.db_.spanList.size(), 2u);
  StatusFields s = Status(0x0F);
  s.activities[1] = 1;
  ServeStatus(s);
  command_wire::AdapterStatus status;
  ASSERT_EQ(Mp133Of(*bed_.facade_).ReadAdapterStatus(&status, false), 0);
  EXPECT_EQ(status.activities[0], 1u);
  EXPECT_EQ(status.activities[1], 1u);
  EXPECT_EQ(status.activities[2], 0u);
}

}  // namespace
}  // namespace orvik
