// Reading controllers, logical drives, spans and physical drives from
// replies built by hand from the driver's layouts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver/mp133/testing/mp133_test_bed.h"

namespace orvik {
namespace {

using test::AdapterFields;
using test::DriveFields;
using test::EntryFields;
using test::Mp133TestBed;
using test::StatusFields;

// 0x0F sets the four lowest bits, as many as FourDrives has drives.
StatusFields AllPresent() {
  StatusFields s;
  s.presence = 0x0F;
  return s;
}

// The table positions run from 0 to 3, while the span lists in these tests name the two drives of
// channel 1 as 16 and 17. The blanks after the serial number give TrimRight something to remove.
std::vector<DriveFields> FourDrives() {
  std::vector<DriveFields> d;
  for (uint32_t p = 0; p < 4; ++p) {
    DriveFields x;
    x.position = p;
    x.serial = "SN000" + std::to_string(p) + "   ";
    d.push_back(x);
  }
  return d;
}

// The default share of 2000 sectors becomes 1000 KiB in the database. The entry says 2 drives per
// span, which ReadLogicalDrives records as 1 for this kind.
EntryFields Raid1(std::vector<uint8_t> drives, uint32_t share = 2000) {
  EntryFields e;
  e.raidCode = 1;
  e.drivesPerSpan = 2;
  e.spanCount = 1;
  e.shareSectors = share;
  e.spans = {drives};
  e.starts = {0};
  return e;
}

// Rebuilds the position codes from channel and device, so that a test can compare the order of a
// drive list with plain numbers.
std::vector<uint32_t> Positions(const std::vector<PhysicalDriveRecord*>& drives) {
  std::vector<uint32_t> out;
  for (const PhysicalDriveRecord* d : drives)
    out.push_back(DrivePositionCode(d->channel, d->device));
  return out;
}

// Keeps the order of the database list, which the sorting tests rely on. The pointers refer to
// records owned by the database and must not outlive the test bed.
std::vector<PhysicalDriveRecord*> Drives(ConfigDatabase& db) {
  std::vector<PhysicalDriveRecord*> out;
  for (PhysicalDriveRecord& d : db.physicalDriveList) out.push_back(&d);
  return out;
}

std::vector<PhysicalDriveRecord*> Members(LogicalDriveRecord& ld) {
  std::vector<PhysicalDriveRecord*> out;
  for (DriveLink& l : ld.members) out.push_back(l.drive);
  return out;
}

std::vector<PhysicalDriveRecord*> SpanDrives(SpanRecord& span) {
  std::vector<PhysicalDriveRecord*> out;
  for (DriveLink& l : span.drives) out.push_back(l.drive);
  return out;
}

TEST(Mp133ConfigRead, SerialAtaMirrorWithSpareAndReadyDrive) {
  Mp133TestBed bed;
  std::vector<DriveFields> drives = FourDrives();
  drives[2].state = kDriveHotSpare;
  drives[3].state = kDriveReady;
  drives[0].sectors = 2 * 79998976;
  drives[1].sectors = 2 * 79998976 + 8191;  // rounds down to the same 4096-KiB unit
  bed.ServeInstallation({Raid1({0, 1})}, drives, AllPresent());
  ASSERT_TRUE(bed.Detect());
  ASSERT_EQ(bed.Build(), 0);
  ConfigDatabase& db = bed.db_;

  EXPECT_EQ(db.driverVersion.majorVersion, 1);
  EXPECT_EQ(db.driverVersion.minorVersion, 5);
  EXPECT_EQ(db.driverVersion.revision, 2u);
  EXPECT_EQ(db.ircdVersion.majorVersion, 3);
  EXPECT_EQ(db.ircdVersion.minorVersion, 0);

  ASSERT_EQ(db.controllerList.size(), 1u);
  ControllerRecord& c = *db.controllerList.head();
  EXPECT_EQ(c.pciDeviceId, 0x24DF);
  EXPECT_EQ(c.busType, kBusSerialAta);
  EXPECT_EQ(c.adapterValue1, 0x11111111u);
  EXPECT_EQ(c.adapterValue2, 0x2222);
  EXPECT_EQ(c.adapterValue3, 0x3333);
  EXPECT_EQ(c.adapterValue7, 0x7777);
  EXPECT_EQ(c.adapterValue8, 0x8888);
  EXPECT_EQ(c.adapterValue9, 0x99999999u);
  EXPECT_EQ(c.pciBusNumber, 0u);
  EXPECT_EQ(c.pciDeviceNumber, 31);
  EXPECT_EQ(c.pciFunctionNumber, 2);
  ASSERT_EQ(c.channels.size(), 2u);
  EXPECT_EQ(c.channels.At(0)->value1, 0x1F0u);
  EXPECT_EQ(c.channels.At(0)->value2, 0x3F6u);
  EXPECT_EQ(c.channels.At(1)->number, 1u);
  EXPECT_EQ(c.channels.At(1)->value1, 0x170u);
  EXPECT_EQ(c.channels.At(0)->value3, 1u);
  EXPECT_EQ(c.channels.At(1)->value3, 1u);
  EXPECT_EQ(bed.facade_->GetControllerType().type, 31);

  ASSERT_EQ(db.logicalDriveList.size(), 1u);
  LogicalDriveRecord& ld = *db.logicalDriveList.head();
  EXPECT_EQ(ld.number, 0u);
  EXPECT_EQ(ld.driverId, 0);
  EXPECT_EQ(ld.kind, kKindRaid1);
  EXPECT_EQ(ld.size, 1000u);
  EXPECT_EQ(ld.stripeSize, 64u);
  EXPECT_EQ(ld.drivesPerSpan, 1u);
  EXPECT_EQ(ld.controller, &c);
  EXPECT_EQ(ld.sourceDrives[0], 0xFF);
  EXPECT_EQ(ld.targetDrives[31], 0xFF);

  // Serial ATA sorts by device before channel: positions 0, 2, 1, 3.
  std::vector<PhysicalDriveRecord*> pds = Drives(db);
  ASSERT_EQ(pds.size(), 4u);
  EXPECT_EQ(Positions(pds), (std::vector<uint32_t>{0, 2, 1, 3}));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pds[i]->number, i);
  PhysicalDriveRecord* d0 = pds[0];
  PhysicalDriveRecord* d1 = pds[2];
  EXPECT_EQ(d0->text1, "FW1.0");
  EXPECT_EQ(d0->text2, "QB-DISK 80GB");
  EXPECT_EQ(d0->text3, "SN0000");
  EXPECT_EQ(d0->size, 79998976u);
  EXPECT_EQ(d1->size, d0->size);
  EXPECT_EQ(d0->transferMode, 14u);
  EXPECT_EQ(d0->driverFlags, (std::array<uint8_t, 3>{1, 1, 0}));
  EXPECT_EQ(d1->memberIndex, 1u);
  EXPECT_EQ(pds[1]->state, kDriveHotSpare);
  EXPECT_EQ(pds[3]->state, kDriveReady);

  ASSERT_EQ(db.spanList.size(), 1u);
  SpanRecord& span = *db.spanList.head();
  EXPECT_EQ(SpanDrives(span), (std::vector<PhysicalDriveRecord*>{d0, d1}));
  EXPECT_EQ(d0->spanPosition, 0u);
  EXPECT_EQ(d1->spanPosition, 1u);
  EXPECT_EQ(Members(ld), (std::vector<PhysicalDriveRecord*>{d0, d1}));
  EXPECT_EQ(d0->logicalDrive, &ld);
  EXPECT_EQ(d0->partner, d1);
  EXPECT_EQ(d1->partner, d0);
  EXPECT_EQ(pds[1]->span, nullptr);
  EXPECT_EQ(pds[1]->logicalDrive, nullptr);
  EXPECT_TRUE(db.HasSparePool());
}

// Each case builds an installation with one sector entry and checks what KindOf and the size
// calculation make of it.
TEST(Mp133ConfigRead, KindsAndSizesFromTheSectorEntries) {
  struct Case {
    const char* name;
    EntryFields entry;
    uint32_t kind, size, spans, drivesPerSpan;
  };
  // 1000 sectors per drive are 500 KiB, and three drives make 1500. The span count of 1 plays no
  // part in the size of a RAID 0.
  EntryFields raid0;
  raid0.raidCode = 0;
  raid0.drivesPerSpan = 3;
  raid0.spanCount = 1;
  raid0.shareSectors = 1000;
  raid0.spans = {{0, 1, 16}};
  // Starts from the mirror entry, so RAID code 1 and 2 drives per span carry over. The second span
  // alone turns it into RAID 10, and 2000 KiB times 2 spans gives 4000.
  EntryFields raid10 = Raid1({0, 1}, 4000);
  raid10.spanCount = 2;
  raid10.spans = {{0, 1}, {16, 17}};
  raid10.starts = {0, 128};
  // A code other than 0 or 1 still gives a logical drive, of kind kKindNone. Its size follows the
  // span rule, 1000 KiB times 1, and its drives per span stay 2 because the change to 1 applies to
  // RAID 1 alone.
  EntryFields other = Raid1({0, 1});
  other.raidCode = 7;
  Case cases[] = {
      {"RAID 0 of 3", raid0, kKindRaid0, 1500, 1, 3},
      {"RAID 1", Raid1({0, 1}, 2000), kKindRaid1, 1000, 1, 1},
      {"RAID 10", raid10, kKindRaid10, 4000, 2, 2},
      {"unknown code", other, kKindNone, 1000, 1, 2},
  };
  for (const Case& c : cases) {
    // A new bed for each case keeps the records of one build out of the next.
    Mp133TestBed bed;
    bed.ServeInstallation({c.entry}, FourDrives(), AllPresent());
    ASSERT_TRUE(bed.Detect());
    ASSERT_EQ(bed.Build(), 0) << c.name;
    ASSERT_EQ(bed.db_.logicalDriveList.size(), 1u) << c.name;
    LogicalDriveRecord& ld = *bed.db_.logicalDriveList.head();
    EXPECT_EQ(ld.kind, c.kind) << c.name;
    EXPECT_EQ(ld.size, c.size) << c.name;
    EXPECT_EQ(ld.spans.size(), c.spans) << c.name;
    EXPECT_EQ(ld.drivesPerSpan, c.drivesPerSpan) << c.name;
  }
}

// Partners must come from the same span: drive 0 pairs with 1, and 16 with 17, never across the
// stripe.
TEST(Mp133ConfigRead, MirroredStripesPairTheDrivesOfEachSpan) {
  Mp133TestBed bed;
  EntryFields raid10 = Raid1({0, 1}, 4000);
  raid10.spanCount = 2;
  raid10.spans = {{0, 1}, {16, 17}};
  raid10.starts = {0, 128};
  bed.ServeInstallation({raid10}, FourDrives(), AllPresent());
  ASSERT_TRUE(bed.Detect());
  ASSERT_EQ(bed.Build(), 0);
  LogicalDriveRecord& ld = *bed.db_.logicalDriveList.head();
  ASSERT_EQ(ld.spans.size(), 2u);
  EXPECT_EQ(ld.spans.At(1)->start, 128u);
  // The arguments are controller, channel and device, so these two are the drives that the second
  // span lists as 16 and 17.
  PhysicalDriveRecord* p2 = bed.db_.FindPhysicalDrive(0, 1, 0);
  PhysicalDriveRecord* p3 = bed.db_.FindPhysicalDrive(0, 1, 1);
  ASSERT_TRUE(p2 && p3);
  EXPECT_EQ(p2->span, ld.spans.At(1)->span);
  EXPECT_EQ(p2->partner, p3);
  EXPECT_EQ(bed.db_.FindPhysicalDrive(0, 0, 0)->partner, bed.db_.FindPhysicalDrive(0, 0, 1));
  EXPECT_EQ(Members(ld).size(), 4u);
  EXPECT_EQ(bed.db_.spanList.At(0)->number, 0u);
  EXPECT_EQ(bed.db_.spanList.At(1)->number, 1u);
}

TEST(Mp133ConfigRead, EntryNotInUseGivesNoRecordAndNoSpan) {
  Mp133TestBed bed;
  EntryFields unused = Raid1({16, 17});
  // With this state InUse() is false, so the entry is skipped although its span lists valid
  // drives.
  unused.state = 4;
  bed.ServeInstallation({unused, Raid1({0, 1})}, FourDrives(), AllPresent());
  ASSERT_TRUE(bed.Detect());
  ASSERT_EQ(bed.Build(), 0);
  ASSERT_EQ(bed.db_.logicalDriveList.size(), 1u);
  // The surviving drive keeps ID 1, its index in the sector, and does not move up to 0.
  EXPECT_EQ(bed.db_.logicalDriveList.head()->driverId, 1);
  EXPECT_EQ(bed.db_.spanList.size(), 1u);
  // Drive 16 is named by the unused entry alone, so it must end up without a span.
  EXPECT_EQ(bed.db_.FindPhysicalDrive(0, 1, 0)->span, nullptr);
}

TEST(Mp133ConfigRead, ParallelAtaChipSortsByChannelFirst) {
  Mp133TestBed bed;
  AdapterFields pata;
  // This ID is in the IsParallelAta list and is not one of the two for which ChannelThirdValue
  // gives 1, so the channels below expect 2.
  pata.pciDeviceId = 0x0680;
  bed.ServeInstallation({Raid1({0, 1})}, FourDrives(), AllPresent(), {pata});
  ASSERT_TRUE(bed.Detect());
  ASSERT_EQ(bed.Build(), 0);
  ControllerRecord& c = *bed.db_.controllerList.head();
  EXPECT_EQ(c.busType, kBusParallelAta);
  EXPECT_EQ(c.channels.At(0)->value3, 2u);
  EXPECT_EQ(c.channels.At(1)->value3, 2u);
  // Same drives as in the serial ATA test, where the order was 0, 2, 1, 3. With the channel
  // compared first, both devices of channel 0 precede those of channel 1.
  EXPECT_EQ(Positions(Drives(bed.db_)), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(Mp133ConfigRead, TwoControllersShareOneDriverViewOfTheFirst) {
  Mp133TestBed bed;
  AdapterFields second;
  second.number = 1;
  second.pciDeviceId = 0x0680;
  second.bus = 2;
  bed.ServeInstallation({Raid1({0, 1})}, FourDrives(), AllPresent(), {AdapterFields{}, second});
  ASSERT_TRUE(bed.Detect());
  ASSERT_EQ(bed.Build(), 0);
  ASSERT_EQ(bed.db_.controllerList.size(), 2u);
  ControllerRecord* c1 = bed.db_.FindController(1);
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->busType, kBusParallelAta);
  EXPECT_EQ(c1->channels.size(), 2u);
  // The driver's tables carry no controller number: one set of records.
  EXPECT_EQ(bed.db_.logicalDriveList.size(), 1u);
  EXPECT_EQ(bed.db_.physicalDriveList.size(), 4u);
  // Drives are linked to the addressed controller, here the first, so the second has channels but
  // no drives.
  EXPECT_TRUE(c1->drives.empty());
  EXPECT_EQ(bed.device_->CountSent(125) >= 1, true);
  // Code 15 reads the drive table. One request shows that the table is not read again for the
  // second controller.
  EXPECT_EQ(bed.device_->CountSent(15), 1u);
}

TEST(Mp133ConfigRead, NoAdapterIsLogged) {
  Mp133TestBed bed;
  bed.ServeInstallation({}, {}, StatusFields{}, {});
  ASSERT_TRUE(bed.Detect());
  ASSERT_EQ(bed.Build(), 0);
  EXPECT_NE(bed.LogText().find("(INFO) : No Quorbyte IDE adapter found"), std::string::npos);
  bed.log_->SetControllerType(15);
  ASSERT_TRUE(bed.facade_->ReadControllers().ok());
  EXPECT_NE(bed.LogText().find("No VORCSB6 IDE adapter found"), std::string::npos);
}

// The CD-ROM takes no sd letter, so the first vendor disk is sda and the second sdb. The listing
// shows LD 1 before LD 0, which proves that the drive is matched by the number in its model text
// and not by its SCSI ID.
TEST(Mp133ConfigRead, DevicePathsFollowTheDiskListingBehindACdrom) {
  Mp133TestBed bed;
  test::WriteFile(bed.root_ / "proc/scsi/scsi",
                  "Attached devices:\n"
                  "Host: scsi0 Channel: 00 Id: 00 Lun: 00\n"
                  "  Vendor: TSSTcorp Model: CDDVDW SH-S223 Rev: SB01\n"
                  "  Type:   CD-ROM                           ANSI  SCSI revision: 05\n"
                  "Host: scsi2 Channel: 00 Id: 00 Lun: 00\n"
                  "  Vendor: VORNATEC Model: LD 1 RAID1       Rev: 1.00\n"
                  "  Type:   Direct-Access                    ANSI  SCSI revision: 02\n"
                  "Host: scsi2 Channel: 00 Id: 01 Lun: 00\n"
                  "  Vendor: VORNATEC Model: LD 0 RAID1       Rev: 1.00\n"
                  "  Type:   Direct-Access                    ANSI  SCSI revision: 02\n");
  // Both mounted partitions are on sdb, which belongs to logical drive 0. Its mount points are
  // joined with a semicolon, and logical drive 1 gets an empty string.
  test::WriteFile(bed.root_ / "etc/mtab",
                  "/dev/sdb1 /srv/a ext4 rw 0 0\n/dev/sdb2 /srv/b ext4 rw 0 0\n");
  bed.ServeInstallation({Raid1({0, 1}), Raid1({16, 17})}, FourDrives(), AllPresent());
  ASSERT_TRUE(bed.Detect());
  ASSERT_EQ(bed.Build(), 0);
  LogicalDriveRecord* ld0 = bed.db_.FindLogicalDriveById(0);
  LogicalDriveRecord* ld1 = bed.db_.FindLogicalDriveById(1);
  ASSERT_TRUE(ld0 && ld1);
  EXPECT_EQ(ld0->DevicePath(), "/dev/sdb");
  EXPECT_EQ(ld1->DevicePath(), "/dev/sda");
  EXPECT_EQ(bed.facade_->GetMountPoints(*ld0), "/srv/a;/srv/b");
  EXPECT_EQ(bed.facade_->GetMountPoints(*ld1), "");
}

TEST(Mp133ConfigRead, BadBlockLogsReadWhenTheControllerSupportsThem) {
  Mp133TestBed bed;
  bed.ServeInstallation({Raid1({0, 1})}, FourDrives(), AllPresent());
  // This feature reply turns on bad-block support, and its second value is the version checked
  // below.
  bed.device_->OnPayload(57, test::FeatureReply(0x08, 0x0102));
  // 600 sectors are more than a drive record keeps. The first 508 remain, so the last one kept is
  // 1000 + 507 = 1507.
  std::vector<uint32_t> many(600);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = 1000 + i;
  bed.device_->OnPayload(58, test::BadBlockReply(many, 600));
  ASSERT_TRUE(bed.Detect());
  ASSERT_EQ(bed.Build(), 0);
  EXPECT_EQ(bed.db_.controllerFeatures.badBlockVersion, 0x0102);
  // One request for each of the four drives, even though two of them are in no logical drive.
  EXPECT_EQ(bed.device_->CountSent(58), 4u);
  PhysicalDriveRecord& d = *bed.db_.physicalDriveList.head();
  EXPECT_EQ(d.sbbmErrorCount, 508);
  ASSERT_EQ(d.sbbmSectors.size(), 508u);
  EXPECT_EQ(d.sbbmSectors.front(), 1000u);
  EXPECT_EQ(d.sbbmSectors.back(), 1507u);
}

// Counterpart of the test above without its feature reply: code 58 must not be sent, while code 4
// still goes out for all four drives.
TEST(Mp133ConfigRead, WithoutBadBlockSupportNoLogIsAsked) {
  Mp133TestBed bed;
  bed.ServeInstallation({Raid1({0, 1})}, FourDrives(), AllPresent());
  ASSERT_TRUE(bed.Detect());
  ASSERT_EQ(bed.Build(), 0);
  EXPECT_EQ(bed.device_->CountSent(58), 0u);
  EXPECT_EQ(bed.db_.controllerFeatures.badBlockVersion, 0);
  EXPECT_EQ(bed.device_->CountSent(4), 4u);  // every drive's error log
}

TEST(Mp133ConfigRead, DrivesOfTwoSpansInOneSpanEntryEndTheProcess) {
  Mp133TestBed bed;
  EntryFields crossing;
  crossing.raidCode = 0;
  crossing.drivesPerSpan = 2;
  crossing.spanCount = 1;
  crossing.shareSectors = 100;
  // Drive 0 already belongs to the first entry's span and drive 16 to the second's, so this span
  // would join drives of two different spans.
  crossing.spans = {{0, 16}};
  bed.ServeInstallation({Raid1({0, 1}), Raid1({16, 17}), crossing}, FourDrives(), AllPresent());
  ASSERT_TRUE(bed.Detect());
  EXPECT_EQ(bed.Build(), -1);
  // The bed records the requested exit status, so the test can check it and go on running.
  EXPECT_EQ(bed.exitStatuses_, std::vector<int>{1});
  EXPECT_NE(bed.LogText().find("(ERROR) : Internal error #11"), std::string::npos);
}

TEST(Mp133ConfigRead, RunningOutOfMemoryLogsAndAsksForTheExitStatus) {
  struct Case {
    const char* name;
    // Build allocates the controller first, then its two channels, the logical drive and the
    // physical drives. Letting 3 succeed therefore fails the logical drive, and letting 4 succeed
    // fails the first physical drive. The logical drive has an exit status of its own, 100.
    long allocationsBefore;  // allocations that still succeed
    int status;
  } cases[] = {
      {"controller", 0, 1},
      {"channel", 1, 1},
      {"logical drive", 3, 100},
      {"physical drive", 4, 1},
  };
  for (const Case& c : cases) {
    Mp133TestBed bed;
    bed.ServeInstallation({Raid1({0, 1})}, FourDrives(), AllPresent());
    ASSERT_TRUE(bed.Detect());
    // Set after Detect, so that the count starts with the first record Build asks for.
    bed.db_.FailAllocationsAfter(c.allocationsBefore);
    EXPECT_EQ(bed.Build(), -1) << c.name;
    EXPECT_EQ(bed.exitStatuses_, std::vector<int>{c.status}) << c.name;
    EXPECT_NE(bed.LogText().find("(ERROR) : Error.Cannot allocate memory space"), std::string::npos)
        << c.name;
  }
}

TEST(Mp133ConfigRead, FailedRepliesEndTheReadWithFailure) {
  // Among these, 18 fetches the adapter list, 125 the configuration sector and 15 the drive table.
  // Failing any of the four codes must fail the whole build.
  for (uint32_t code : {21u, 125u, 18u, 15u}) {
    Mp133TestBed bed;
    bed.ServeInstallation({Raid1({0, 1})}, FourDrives(), AllPresent());
    ASSERT_TRUE(bed.Detect());
    bed.device_->Fail(code);
    EXPECT_EQ(bed.Build(), -1) << code;
  }
}

// The counts inside the replies are set far above what the tables hold. Build must still succeed
// and must stay within the fixed number of entries.
TEST(Mp133ConfigRead, CountsBeyondTheTablesAreHeldToThem) {
  Mp133TestBed bed;
  EntryFields wild = Raid1({0, 1});
  wild.drivesPerSpan = 0xFF;
  wild.spanCount = 0xFF;
  bed.ServeInstallation({wild}, FourDrives(), AllPresent());
  Bytes adapters = test::AdapterListReply({AdapterFields{}});
  // The count comes first in the adapter list reply. The payloads set here replace those from
  // ServeInstallation.
  StoreU32(&adapters[0], 0xFFFFFFFF);
  bed.device_->OnPayload(18, adapters);
  Bytes table = test::DriveTableReply(FourDrives());
  table[0] = 0xFF;
  bed.device_->OnPayload(15, table);
  Bytes sector = test::IrcdSector({wild});
  sector[9] = 0xFF;
  bed.device_->OnPayload(125, test::ConfigSectorReply(sector));
  ASSERT_TRUE(bed.Detect());
  EXPECT_EQ(bed.Build(), 0);
  // The list describes one adapter, but its count claims more. UsableCount stops at four entries,
  // and ReadControllers makes a record from each of them.
  EXPECT_EQ(bed.db_.controllerList.size(), 4u);
  EXPECT_EQ(bed.db_.physicalDriveList.size(), 4u);
  EXPECT_LE(bed.db_.logicalDriveList.size(), 8u);
}

}  // namespace
}  // namespace orvik
