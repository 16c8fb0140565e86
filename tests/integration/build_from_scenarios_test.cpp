// The first build against the simulated controller, scenario by scenario.
#include <gtest/gtest.h>

#include "driver/mp133/testing/mp133_of_facade.h"
#include "tests/harness/daemon_fixture.h"

namespace orvik {
namespace {

// The states come in the order of the list, which need not be that of the positions.
std::vector<uint32_t> States(ConfigDatabase& db) {
  std::vector<uint32_t> out;
  for (PhysicalDriveRecord& d : db.physicalDriveList) out.push_back(d.state);
  return out;
}

// A logical drive without a span at this index gives 0, so a wrong layout fails the comparison
// instead of ending the test program on a null pointer.
size_t SpanDriveCount(const LogicalDriveRecord& ld, size_t span) {
  const SpanLink* link = ld.spans.At(span);
  return link ? link->span->drives.size() : 0;
}

TEST(BuildFromScenario, DefaultThroughTheCharacterDevice) {
  auto bed = test::DaemonFixture::FromScenarioFile("default.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  // Tells the two routes to the driver apart: true here, false for the SCSI pass-through in the
  // next test.
  EXPECT_TRUE(Mp133Of(bed->facade()).channel().charDeviceForm());
  EXPECT_TRUE(bed->flags().databaseReady);
  EXPECT_TRUE(bed->flags().databaseValid);
  ConfigDatabase& db = bed->db();
  EXPECT_EQ(db.driverVersion.majorVersion, 1);
  EXPECT_EQ(db.driverVersion.minorVersion, 5);
  EXPECT_EQ(db.driverVersion.revision, 2u);
  EXPECT_EQ(db.ircdVersion.majorVersion, 3);
  EXPECT_EQ(db.ircdVersion.minorVersion, 0);

  ASSERT_EQ(db.controllerList.size(), 1u);
  ControllerRecord& c = *db.controllerList.head();
  EXPECT_EQ(c.pciDeviceId, 0x24DF);
  EXPECT_EQ(c.busType, kBusSerialAta);
  EXPECT_EQ(c.pciSubsystemVendorId, 0x8086);
  EXPECT_EQ(c.pciSubsystemId, 0x1234);
  EXPECT_EQ(c.channels.At(0)->value3, 1u);
  EXPECT_EQ(c.channels.At(1)->value3, 1u);
  EXPECT_EQ(bed->facade().GetControllerType().type, 31);

  ASSERT_EQ(db.physicalDriveList.size(), 4u);
  // Serial ATA order: positions 0, 2, 1, 3.
  EXPECT_EQ(States(db), (std::vector<uint32_t>{0, 13, 0, 255}));
  PhysicalDriveRecord* d0 = bed->DriveAtPosition(0);
  PhysicalDriveRecord* d1 = bed->DriveAtPosition(1);
  EXPECT_EQ(d0->size, 79998976u);
  EXPECT_EQ(d0->text2, "QUORBYTE QD080S");
  EXPECT_EQ(d0->text3, "Y200H7KE");
  EXPECT_EQ(d0->text1, "QD1.05");
  // The partners must point at each other, so both directions are checked.
  EXPECT_EQ(d0->partner, d1);
  EXPECT_EQ(d1->partner, d0);

  ASSERT_EQ(db.logicalDriveList.size(), 1u);
  LogicalDriveRecord& ld = *db.logicalDriveList.head();
  EXPECT_EQ(ld.kind, kKindRaid1);
  EXPECT_EQ(ld.state, kLogicalDriveOptimal);
  // A mirror offers the room of one member, so this equals the size of drive 0 above.
  EXPECT_EQ(ld.size, 79998976u);
  EXPECT_EQ(ld.stripeSize, 64u);
  EXPECT_EQ(ld.DevicePath(), "/dev/sda");
  EXPECT_EQ(ld.members.size(), 2u);
  ASSERT_EQ(db.spanList.size(), 1u);
  EXPECT_EQ(SpanDriveCount(ld, 0), 2u);
  EXPECT_EQ(ld.rebuildRunning, 0u);
  EXPECT_TRUE(db.HasSparePool());
  EXPECT_TRUE(bed->exitStatuses().empty());

  // The information block announces the event log: the build collects it.
  ASSERT_TRUE(bed->facade().driverInfo());
  // The events arrive some time after the build has returned, so their number is waited for and
  // not read once.
  EXPECT_TRUE(test::WaitFor([&] { return bed->facade().eventLogCache().eventCount() == 3; }));
}

// The other route must lead to the same picture as the character device: four drives, one mirror
// on one span, and the same partners.
TEST(BuildFromScenario, DefaultThroughTheScsiPassThrough) {
  auto bed = test::DaemonFixture::FromScenarioFile("scsi_route.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  EXPECT_FALSE(Mp133Of(bed->facade()).channel().charDeviceForm());
  EXPECT_EQ(bed->db().physicalDriveList.size(), 4u);
  ASSERT_EQ(bed->db().logicalDriveList.size(), 1u);
  EXPECT_EQ(bed->db().logicalDriveList.head()->kind, kKindRaid1);
  EXPECT_EQ(bed->db().spanList.size(), 1u);
  EXPECT_EQ(bed->DriveAtPosition(0)->partner, bed->DriveAtPosition(1));
}

// The sizes follow from members of 79998976 each. Three striped drives give 239996928, two
// mirrored spans give 159997952, and a single mirror gives 79998976.
TEST(BuildFromScenario, LogicalDriveKindsAndControllers) {
  struct Case {
    const char* scenario;
    uint32_t kind;
    uint32_t size;
    size_t spans;
    size_t membersOfSpan0;
    uint32_t busType;
    uint32_t thirdValue;
  } cases[] = {
      {"raid0.json", kKindRaid0, 239996928, 1, 3, kBusSerialAta, 1},
      {"raid10.json", kKindRaid10, 159997952, 2, 2, kBusSerialAta, 1},
      {"pata_0680.json", kKindRaid1, 79998976, 1, 2, kBusParallelAta, 2},
  };
  for (const Case& c : cases) {
    auto bed = test::DaemonFixture::FromScenarioFile(c.scenario);
    ASSERT_TRUE(bed->started());
    ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0) << c.scenario;
    ASSERT_EQ(bed->db().logicalDriveList.size(), 1u) << c.scenario;
    LogicalDriveRecord& ld = *bed->db().logicalDriveList.head();
    EXPECT_EQ(ld.kind, c.kind) << c.scenario;
    EXPECT_EQ(ld.size, c.size) << c.scenario;
    EXPECT_EQ(ld.spans.size(), c.spans) << c.scenario;
    // Members are counted in the first span, so a drive made of two mirrors shows 2 here and not
    // 4.
    EXPECT_EQ(SpanDriveCount(ld, 0), c.membersOfSpan0) << c.scenario;
    ControllerRecord& ctrl = *bed->db().controllerList.head();
    EXPECT_EQ(ctrl.busType, c.busType) << c.scenario;
    EXPECT_EQ(ctrl.channels.At(1)->value3, c.thirdValue) << c.scenario;
  }
}

TEST(BuildFromScenario, RaidTenPairsEachSpan) {
  auto bed = test::DaemonFixture::FromScenarioFile("raid10.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  // Pairs are formed inside a span: 0 with 1 and 2 with 3. The spans must differ as well, or four
  // drives in one span could pass.
  EXPECT_EQ(bed->DriveAtPosition(0)->partner, bed->DriveAtPosition(1));
  EXPECT_EQ(bed->DriveAtPosition(2)->partner, bed->DriveAtPosition(3));
  EXPECT_NE(bed->DriveAtPosition(0)->span, bed->DriveAtPosition(2)->span);
  EXPECT_EQ(bed->db().logicalDriveList.head()->members.size(), 4u);
}

TEST(BuildFromScenario, ParallelAtaOrderAndPciLocation) {
  auto bed = test::DaemonFixture::FromScenarioFile("pata_0680.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  ControllerRecord& c = *bed->db().controllerList.head();
  EXPECT_EQ(c.pciBusNumber, 2u);
  EXPECT_EQ(c.pciDeviceNumber, 4);
  // Gathered in list order to show that parallel ATA drives are listed as 0, 1, 2, 3, while the
  // Serial ATA ones in the default scenario come as 0, 2, 1, 3.
  std::vector<uint32_t> positions;
  for (PhysicalDriveRecord& d : bed->db().physicalDriveList)
    positions.push_back(DrivePositionCode(d.channel, d.device));
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(BuildFromScenario, TwoControllers) {
  auto bed = test::DaemonFixture::FromScenarioFile("two_controllers.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  ASSERT_EQ(bed->db().controllerList.size(), 2u);
  ControllerRecord* second = bed->db().controllerList.At(1);
  EXPECT_EQ(second->pciBusNumber, 2u);
  EXPECT_EQ(second->channels.size(), 2u);
  // The driver's commands describe the first controller only.
  EXPECT_EQ(bed->db().logicalDriveList.size(), 1u);
  EXPECT_EQ(bed->db().physicalDriveList.size(), 4u);
  EXPECT_TRUE(second->drives.empty());
}

TEST(BuildFromScenario, DiskNamesBehindACdromAndMountPoints) {
  auto bed = test::DaemonFixture::FromScenarioFile("cdrom_first.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  LogicalDriveRecord* ld0 = bed->db().FindLogicalDriveById(0);
  LogicalDriveRecord* ld1 = bed->db().FindLogicalDriveById(1);
  ASSERT_TRUE(ld0 && ld1);
  // The CD-ROM in front must not shift the names: the logical drives still get the first two disk
  // names.
  EXPECT_EQ(ld0->DevicePath(), "/dev/sda");
  EXPECT_EQ(ld1->DevicePath(), "/dev/sdb");
  // Several mount points are joined with a semicolon, and a drive that is not mounted gives an
  // empty string.
  EXPECT_EQ(bed->facade().GetMountPoints(*ld0), "/data;/srv");
  EXPECT_EQ(bed->facade().GetMountPoints(*ld1), "");
  // Both logical drives lie on the one mirror's span.
  EXPECT_EQ(bed->db().spanList.size(), 1u);
  EXPECT_EQ(bed->db().spanList.head()->logicalDrives.size(), 2u);
}

TEST(BuildFromScenario, OperationAlreadyRunning) {
  auto bed = test::DaemonFixture::FromScenarioFile("rebuild_running.json");
  ASSERT_TRUE(bed->started());
  // Set before the build, so that the rebuild has hardly moved when its progress is read below.
  ASSERT_EQ(bed->Ctl({"speed", "1"}).first, true);  // keep it where it is
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  LogicalDriveRecord& ld = *bed->db().logicalDriveList.head();
  EXPECT_EQ(ld.state, kLogicalDriveDegraded);
  EXPECT_EQ(ld.rebuildRunning, 1u);
  EXPECT_EQ(ld.checkRunning, 0u);
  uint32_t progress = GetOperationProgress(bed->parts().progressLock(), ld);
  // A range and not an exact value, because the rebuild may still advance a little between the
  // command and the reading.
  EXPECT_GE(progress, 25u);
  EXPECT_LT(progress, 30u);
  // The rebuild copies from position 0 to position 2.
  EXPECT_EQ(ld.sourceDrives[0], 0);
  EXPECT_EQ(ld.targetDrives[0], 2);
  EXPECT_EQ(ld.operationOrigin, 1u);  // taken over as started automatically
}

TEST(BuildFromScenario, RecreateThatFailsAfterTheClearLeavesTheListsEmpty) {
  auto bed = test::DaemonFixture::FromScenarioFile("default.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  // Makes request 125 fail once. The first RecreateDatabase below runs into it, and the second
  // finds the request working again.
  ASSERT_TRUE(bed->Ctl({"fail-requests", "125", "1"}).first);
  {
    // RecreateDatabase is called with the database mutex held. The block ends the lock before the
    // lists are examined.
    std::lock_guard<DatabaseMutex> l(bed->db().mutex());
    EXPECT_FALSE(bed->parts().builder().RecreateDatabase().ok());
  }
  EXPECT_FALSE(bed->flags().databaseValid);
  EXPECT_TRUE(bed->db().logicalDriveList.empty());
  EXPECT_TRUE(bed->db().physicalDriveList.empty());
  EXPECT_TRUE(bed->db().spanList.empty());
  // The controller stays although drives, logical drives and spans are gone, so a failed attempt
  // leaves something to build on.
  EXPECT_EQ(bed->db().controllerList.size(), 1u);
  // The next one succeeds.
  bed->flags().configRefreshed = false;
  {
    std::lock_guard<DatabaseMutex> l(bed->db().mutex());
    EXPECT_TRUE(bed->parts().builder().RecreateDatabase().ok());
  }
  EXPECT_TRUE(bed->flags().databaseValid);
  EXPECT_TRUE(bed->flags().configRefreshed);
  EXPECT_EQ(bed->db().logicalDriveList.size(), 1u);
  EXPECT_EQ(bed->db().physicalDriveList.size(), 4u);
  // The links between the drives must be restored too, not just the number of records.
  EXPECT_EQ(bed->DriveAtPosition(0)->partner, bed->DriveAtPosition(1));
}

}  // namespace
}  // namespace orvik
