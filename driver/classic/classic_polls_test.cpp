// State polls, the error-entry queue and hot-plug followed through the
// classic backend, against the simulated driver.
#include <gtest/gtest.h>

#include "driver/classic/testing/classic_bed.h"
#include "driver/testing/drive_poll.h"

namespace orvik::test {
namespace {

// Every case gets its own bed, runs its commands, polls once and then searches the log for the
// listed texts. Only presence is checked, so neither the order of the lines nor extra lines
// matter, except that "Internal error" must not appear. In a command the last two numbers are the
// drive's position and its new state.
TEST(ClassicPolls, StateChangesAreReportedWithTheirSeverities) {
  struct Case {
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {{{"drive-state", "0", "2", "1"}},
       {"(ERROR) : Physical drive 'Secondary Master' status : Critical",
        "(WARNING) : Logical Drive#0 is critical"}},
      {{{"drive-state", "0", "2", "2"}},
       {"(ERROR) : Physical drive 'Secondary Master' status : Failed",
        "(WARNING) : Logical Drive#0 is degraded"}},
      {{{"drive-state", "0", "0", "2"}, {"drive-state", "0", "2", "2"}},
       {"(WARNING) : Logical Drive#0 is Offline"}},
      {{{"drive-state", "0", "1", "0"}},
       {"(INFO) : Physical drive 'Primary Slave' status : Online"}},
  };
  for (const Case& c : cases) {
    // Logged searches the whole log file, so a bed shared between cases would let a line from an
    // earlier case satisfy a later one.
    ClassicBed bed;
    ASSERT_TRUE(bed.Start("classic_default.json"));
    ASSERT_EQ(bed.DetectAndBuild(), 0);
    for (const auto& command : c.commands) bed.Run(command);
    // One poll follows all the commands, so in the third case both members are already failed when
    // the tables are read, and the array goes straight to Offline.
    bed.Poll();
    for (const std::string& text : c.logged)
      EXPECT_TRUE(bed.Logged(text)) << text << "\n" << bed.LogText();
    EXPECT_FALSE(bed.Logged("Internal error")) << bed.LogText();
  }
}

// The events a drive failure posts, as the other generations post them.
TEST(ClassicPolls, StateChangesPostTheirEvents) {
  struct Case {
    uint32_t driveState;
    uint32_t arrayState;
  };
  for (const Case& c :
       {Case{kDriveCritical, kLogicalDriveCritical}, Case{kDriveFailed, kLogicalDriveDegraded}}) {
    ClassicBed bed;
    ASSERT_TRUE(bed.Start("classic_default.json"));
    ASSERT_EQ(bed.DetectAndBuild(), 0);
    bed.Run({"drive-state", "0", "2", std::to_string(c.driveState)});
    bed.Poll();
    // Comparing the whole vector fixes number and order: the drive's event comes first because
    // Poll reads drive states before logical drive states, and the first build may post nothing.
    EXPECT_EQ(bed.Events(),
              (std::vector<EventBody>{
                  MakePhysicalDriveStateEvent(bed.At(2)->number, 2, c.driveState, kDriveOnline),
                  MakeLogicalDriveStateEvent(0, c.arrayState, kLogicalDriveOptimal),
              }));
  }
}

TEST(ClassicPolls, AMemberGoingBackOnlineIsRecordedWithoutText) {
  ClassicBed bed;
  ASSERT_TRUE(bed.Start("classic_default.json"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  bed.Run({"drive-state", "0", "2", "1"});
  // This poll stores the critical state in the record. Without it the return to online would be no
  // difference, and PollEntry would report nothing.
  bed.Poll();
  bed.Run({"drive-state", "0", "2", "0"});
  std::vector<PhysicalDriveRecord*> changed;
  // Starts as true so that the check below proves the poll wrote false.
  bool refresh = true;
  ASSERT_EQ(test::PollDrives(*bed.facade_, &changed, &refresh), 0);
  EXPECT_FALSE(refresh);
  EXPECT_EQ(changed, std::vector<PhysicalDriveRecord*>{bed.At(2)});
  // PollEntry adds the drive to the changed list before it looks up the text, so a state with an
  // empty text still shows up in `changed`.
  EXPECT_FALSE(bed.Logged("Secondary Master' status : Online"));
  EXPECT_NE(bed.WallText().find("Physical drive 'Secondary Master' status : Critical"),
            std::string::npos);
}

TEST(ClassicPolls, ErrorEntriesNameTheMemberAndItsLogGrows) {
  ClassicBed bed;
  ASSERT_TRUE(bed.Start("classic_default.json"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  bed.Run({"media-errors", "0", "0", "3"});
  bed.Run({"media-errors", "0", "0", "4"});  // still one entry for the drive
  bed.Run({"media-errors", "0", "1", "9"});  // a hot spare queues nothing
  std::vector<PhysicalDriveRecord*> drives;
  ASSERT_EQ(bed.facade_->GetDrivesWithErrors(&drives).code(), 0);
  ASSERT_EQ(drives, std::vector<PhysicalDriveRecord*>{bed.At(0)});
  ASSERT_EQ(bed.facade_->ReadDriveErrorLog(*drives[0]).result.code(), 0);
  // The count is 4, not 3 + 4 = 7: the second command replaces the first figure.
  EXPECT_EQ(drives[0]->mediaErrorCount(), 4);
  // The first call took the entry off the queue, so asking again finds nothing.
  ASSERT_EQ(bed.facade_->GetDrivesWithErrors(&drives).code(), 0);
  EXPECT_TRUE(drives.empty());
  EXPECT_TRUE(bed.facade_->ReadDriveErrorLog(*bed.At(1)).sparePool) << "spares have no error log";
}

TEST(ClassicPolls, SpareRemovedAndInsertedAgainWithoutRestart) {
  ClassicBed bed;
  ASSERT_TRUE(bed.Start("classic_default.json"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  // Kept by value, because the record is removed with the drive and the pointer cannot be used
  // after the poll.
  const uint32_t number = bed.At(3)->number;
  bed.Run({"remove-drive", "0", "3"});
  bed.Poll();
  EXPECT_EQ(bed.At(3), nullptr);
  EXPECT_EQ(bed.Events(),
            std::vector<EventBody>{MakePhysicalDriveRemovedEvent(number, 3, kDriveHotSpare)});
  EXPECT_EQ(bed.db_.FindSparePool()->members.size(), 1u);

  bed.Run({"insert-drive", "0", "3"});
  bed.Poll();
  PhysicalDriveRecord* inserted = bed.At(3);
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->newlyInserted, 1);
  EXPECT_EQ(inserted->state, kDriveHotSpare);
  EXPECT_EQ(inserted->size, 80000000u);
  // The pool is looked up afresh here, as the scans may have changed it since the build.
  EXPECT_EQ(inserted->logicalDrive, bed.db_.FindSparePool());
  EXPECT_EQ(inserted->number, 3u);
  EXPECT_EQ(bed.db_.FindSparePool()->members.size(), 2u);
  const std::vector<EventBody> events = bed.Events();
  ASSERT_FALSE(events.empty());
  // Only the last event is compared, since the removal is still in the ring. Its number is the one
  // given after renumbering, because the scans number the drives before they post insertions.
  EXPECT_EQ(events.back(), MakePhysicalDriveInsertedEvent(3, 3, kDriveHotSpare));
  EXPECT_FALSE(bed.Logged("Internal error")) << bed.LogText();
  EXPECT_FALSE(bed.Logged("Exiting Orvik")) << bed.LogText();
  EXPECT_TRUE(bed.exitStatuses_.empty());
}

TEST(ClassicPolls, MemberRemovedThenInsertedAgainRejoinsItsSlot) {
  ClassicBed bed;
  ASSERT_TRUE(bed.Start("classic_default.json"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  bed.Run({"remove-drive", "0", "2"});
  bed.Poll();
  EXPECT_EQ(bed.At(2), nullptr);
  // The surviving member must not keep a pointer to the removed record.
  EXPECT_EQ(bed.At(0)->partner, nullptr);
  EXPECT_EQ(bed.Ld(0)->state, kLogicalDriveDegraded);

  bed.Run({"insert-drive", "0", "2"});
  bed.Poll();
  PhysicalDriveRecord* back = bed.At(2);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->logicalDrive, bed.Ld(0));
  // The member index is the slot in the driver's table, not the position: the drive at position 2
  // sits in slot 1.
  EXPECT_EQ(back->memberIndex, 1u);
  // Coming back does not make the drive online; the record takes whatever state the table entry
  // carries.
  EXPECT_EQ(back->state, kDriveFailed);
  EXPECT_EQ(back->partner, bed.At(0));
  EXPECT_EQ(bed.Ld(0)->members.size(), 2u);
  // One drive list, numbered again.
  uint32_t n = 0;
  for (const PhysicalDriveRecord& d : bed.db_.physicalDriveList) EXPECT_EQ(d.number, n++);
}

}  // namespace
}  // namespace orvik::test
