// The MP driver generation against the simulated controller: detection by
// route and pass-through variant, the build from the shipped scenarios, and
// the polls and scans that follow failures, media errors, removals and
// insertions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/display_names.h"
#include "driver/testing/drive_poll.h"
#include "tests/harness/daemon_fixture.h"

namespace orvik {
namespace {

using Json = nlohmann::json;
using test::DaemonFixture;
using test::ReadFile;
using test::SourcePath;

// Returns the shipped scenario as parsed JSON, so that a test can replace single keys before it
// hands the text to a fixture. Malformed JSON throws and fails the test.
Json Scenario(const std::string& name) {
  return Json::parse(ReadFile(SourcePath("sim/scenarios/" + name)));
}

// The simulator's own account of what reached it. The tests use its counts of opens, closes and
// requests by code, which the daemon's records cannot show.
Json Dump(DaemonFixture& bed) { return Json::parse(bed.Ctl({"dump"}).second); }

// One scenario with optional overrides and the driver kind expected from it. A null route or null
// variants leaves the scenario's own value in place.
struct DetectionRow {
  const char* name;
  const char* scenario;
  const char* route;  // overrides the scenario's when set
  Json variants;      // overrides when not null
  int32_t kind;       // what the facade detects
  bool charDevice;    // the form the MP backend settled on
};

TEST(MpDetection, RoutesAndVariants) {
  const DetectionRow rows[] = {
      {"character device", "mp_default.json", nullptr, nullptr, DRIVER_KIND_MP, true},
      {"SCSI variant B", "mp_default.json", "scsi", Json::array({"B"}), DRIVER_KIND_MP, false},
      {"SCSI variant A only", "mp_scsi_variant_a.json", nullptr, nullptr, DRIVER_KIND_MP, false},
      {"SCSI with both", "mp_default.json", "scsi", Json::array({"B", "A"}), DRIVER_KIND_MP, false},
      {"generation 3 is MP133's", "default.json", nullptr, nullptr, DRIVER_KIND_MP133, true},
  };
  for (const DetectionRow& row : rows) {
    SCOPED_TRACE(row.name);
    Json s = Scenario(row.scenario);
    // The overrides go into the JSON before the fixture is made, because the fixture is built from
    // the finished text.
    if (row.route) s["route"] = row.route;
    if (!row.variants.is_null()) s["passThroughVariants"] = row.variants;
    auto fixture = DaemonFixture::FromJson(s.dump());
    ASSERT_TRUE(fixture->started());
    DaemonFixture& bed = *fixture;
    ASSERT_EQ(bed.DetectAndBuildAs(row.kind), 0);
    // The major version tells the generations apart: 2 for MP, 3 for MP133.
    EXPECT_EQ(bed.db().ircdVersion.majorVersion, row.kind == DRIVER_KIND_MP ? 2 : 3);
    EXPECT_FALSE(bed.db().physicalDriveList.empty());
  }
}

// The MP route on its own, on a controller that answers as another
// generation: nothing is claimed and every descriptor it opened is closed.
TEST(MpDetection, OtherGenerationIsNotClaimedAndLeavesNothingOpen) {
  for (const char* scenario : {"default.json", "scsi_route.json"}) {
    SCOPED_TRACE(scenario);
    auto fixture = DaemonFixture::FromScenarioFile(scenario);
    ASSERT_TRUE(fixture->started());
    DaemonFixture& bed = *fixture;
    // Asks the MP backend directly. Through the facade, default.json is detected as MP133, and
    // that would not show how MP itself turns the controller down.
    EXPECT_EQ(bed.facade().backendOf(DRIVER_KIND_MP).Detect(), -1);
    Json d = Dump(bed);
    // Without this check, a detection that opened nothing would satisfy the next one with 0 == 0.
    EXPECT_GT(d["opens"].get<int>(), 0);
    EXPECT_EQ(d["opens"], d["closes"]);
  }
}

// Holds one daemon on an MP scenario. Build has to come first in each test, since bed()
// dereferences a pointer that is null until then.
class MpBackendTest : public ::testing::Test {
 protected:
  void Build(const std::string& scenario) {
    fixture_ = DaemonFixture::FromScenarioFile(scenario);
    ASSERT_TRUE(fixture_->started());
    ASSERT_EQ(fixture_->DetectAndBuildAs(DRIVER_KIND_MP), 0);
  }
  // Polls the drives once under the database lock. In these tests it returns 0 when a drive only
  // changed state and 1, with refresh set, when a drive is gone.
  int Poll(std::vector<PhysicalDriveRecord*>* changed, bool* refresh) {
    std::lock_guard<DatabaseMutex> l(bed().db().mutex());
    return test::PollDrives(bed().facade(), changed, refresh);
  }
  // Rebuilds the daemon's view from what the driver shows now, holding the database lock
  // throughout.
  void Refresh() {
    std::lock_guard<DatabaseMutex> l(bed().db().mutex());
    bed().parts().builder().RefreshDatabase();
  }
  // Lists the members in the order of the logical drive's own list, so comparisons also check the
  // order. It works for the spare pool too, and an unknown number gives an empty list.
  std::vector<uint32_t> MemberPositions(uint32_t number) {
    std::vector<uint32_t> out;
    if (LogicalDriveRecord* ld = bed().db().FindLogicalDrive(number))
      for (DriveLink& m : ld->members)
        out.push_back(DrivePositionCode(m.drive->channel, m.drive->device));
    return out;
  }

  DaemonFixture& bed() { return *fixture_; }
  std::unique_ptr<DaemonFixture> fixture_;
};

TEST_F(MpBackendTest, DefaultScenarioBuildsTheArrayAndTheSparePool) {
  Build("mp_default.json");
  ConfigDatabase& db = bed().db();
  EXPECT_EQ(db.ircdVersion.majorVersion, 2);
  EXPECT_EQ(db.ircdVersion.minorVersion, 0);
  const char* names[] = {"Primary Master", "Primary Slave", "Secondary Master", "Secondary Slave"};
  for (uint32_t p = 0; p < 4; ++p) {
    PhysicalDriveRecord* d = bed().DriveAtPosition(p);
    ASSERT_NE(d, nullptr) << p;
    EXPECT_EQ(PhysicalDriveDisplayName(db, *d), names[p]);
    EXPECT_EQ(d->number, p);
    EXPECT_EQ(d->size, 40000000u);
    EXPECT_EQ(d->transferMode, 12u);
    EXPECT_EQ(d->text2, "QUORBYTE QD040P");
    EXPECT_EQ(d->text3, "P1000A0" + std::to_string(p + 1));
    // Position 3 is the one drive without SMART, so it alone expects 1 here.
    EXPECT_EQ(d->smartState, p == 3 ? 1 : 4) << "SMART off the drive that has none";
  }
  LogicalDriveRecord* ld = db.FindLogicalDrive(0);
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(ld->kind, kKindRaid1);
  EXPECT_EQ(ld->state, kLogicalDriveOptimal);
  EXPECT_EQ(ld->stripeSize, 64u);
  EXPECT_EQ(ld->size, 40000000u);
  EXPECT_EQ(MemberPositions(0), (std::vector<uint32_t>{0, 2}));
  // The pool holds the hot spare at position 1 and the merely ready drive at position 3 alike;
  // only their states, checked below, tell them apart.
  EXPECT_EQ(MemberPositions(kSparePoolNumber), (std::vector<uint32_t>{1, 3}));
  // Partners must point at each other, so both directions are checked.
  EXPECT_EQ(bed().DriveAtPosition(0)->partner, bed().DriveAtPosition(2));
  EXPECT_EQ(bed().DriveAtPosition(2)->partner, bed().DriveAtPosition(0));
  EXPECT_EQ(bed().DriveAtPosition(1)->state, kDriveHotSpare);
  EXPECT_EQ(bed().DriveAtPosition(3)->state, kDriveReady);
  std::optional<std::string> mounts = bed().facade().GetMountPoints(*ld);
  ASSERT_TRUE(mounts);
  EXPECT_EQ(*mounts, "/srv/array");
  EXPECT_TRUE(bed().exitStatuses().empty());
  // The entries may arrive after the build has returned, so the count is waited for.
  EXPECT_TRUE(test::WaitFor([&] { return bed().facade().eventLogCache().eventCount() == 2; }))
      << "the controller's two entries are collected";
}

TEST_F(MpBackendTest, DegradedAndRaid10ScenariosBuild) {
  {
    // The inner scope destroys this daemon before Build starts the next one.
    auto fixture = DaemonFixture::FromScenarioFile("mp_degraded_raid1_spare.json");
    ASSERT_TRUE(fixture->started());
    DaemonFixture& degraded = *fixture;
    ASSERT_EQ(degraded.DetectAndBuildAs(DRIVER_KIND_MP), 0);
    EXPECT_EQ(degraded.db().FindLogicalDrive(0)->state, kLogicalDriveDegraded);
    EXPECT_EQ(degraded.DriveAtPosition(2)->state, kDriveFailed);
  }
  Build("mp_raid10.json");
  EXPECT_EQ(bed().db().FindLogicalDrive(0)->kind, kKindRaid10);
  // The two halves of a mirror stand next to each other: 0 with 2, then 1 with 3. The partner
  // checks below confirm these pairs.
  EXPECT_EQ(MemberPositions(0), (std::vector<uint32_t>{0, 2, 1, 3}));
  EXPECT_EQ(bed().DriveAtPosition(0)->partner, bed().DriveAtPosition(2));
  EXPECT_EQ(bed().DriveAtPosition(1)->partner, bed().DriveAtPosition(3));
  // All four drives are members, so nothing is left over to form a spare pool.
  EXPECT_EQ(bed().db().FindSparePool(), nullptr);
}

TEST_F(MpBackendTest, FailedMemberIsReportedAndTheArrayDegrades) {
  Build("mp_default.json");
  // Puts the drive at position 2 of controller 0 into state 2, which the daemon then reports as
  // failed.
  ASSERT_TRUE(bed().Ctl({"drive-state", "0", "2", "2"}).first);
  std::vector<PhysicalDriveRecord*> changed;
  // Starts as true so that the check below proves the poll cleared it. A failed drive is still
  // present, so no refresh is called for.
  bool refresh = true;
  ASSERT_EQ(Poll(&changed, &refresh), 0);
  EXPECT_FALSE(refresh);
  ASSERT_EQ(changed.size(), 1u);
  // The same record is updated in place, so its address still matches the one in the database.
  EXPECT_EQ(changed[0], bed().DriveAtPosition(2));
  EXPECT_NE(bed().LogText().find("(ERROR) : Physical drive 'Secondary Master' status : Failed"),
            std::string::npos);
  EXPECT_NE(bed().WallText().find("Physical drive 'Secondary Master' status : Failed\n"),
            std::string::npos);
  std::vector<OperationEvent> events = bed().Events();
  // One event only, for the drive. The array's own state is not touched until the refresh below
  // asks for it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type(), EVENT_PHYSICAL_DRIVE);
  EXPECT_EQ(events[0].b(3), kDriveFailed);

  bool ldChanged = false;
  {
    std::lock_guard<DatabaseMutex> l(bed().db().mutex());
    // The drive poll leaves the logical drive alone; this call reads its new state, stores it in
    // the record and logs the change.
    const LogicalDriveRefresh r =
        bed().facade().RefreshLogicalDriveState(*bed().db().FindLogicalDrive(0), false);
    ASSERT_EQ(r.status, 0);
    ldChanged = r.changed;
  }
  EXPECT_TRUE(ldChanged);
  EXPECT_EQ(bed().db().FindLogicalDrive(0)->state, kLogicalDriveDegraded);
  EXPECT_NE(bed().LogText().find("Logical Drive#0 is degraded"), std::string::npos);
}

TEST_F(MpBackendTest, ErrorLogFlagLeadsToTheMediaErrors) {
  Build("mp_default.json");
  ASSERT_TRUE(bed().Ctl({"media-errors", "0", "0", "5"}).first);
  // Held to the end of the test, because the facade is called directly here and not through the
  // locking helpers.
  std::lock_guard<DatabaseMutex> l(bed().db().mutex());
  std::vector<PhysicalDriveRecord*> withErrors;
  ASSERT_EQ(bed().facade().GetDrivesWithErrors(&withErrors).code(), 0);
  ASSERT_EQ(withErrors.size(), 1u);
  EXPECT_EQ(withErrors[0], bed().DriveAtPosition(0));
  // The query above only names the drive; the count of 5 gets into its record by reading the log.
  ASSERT_EQ(bed().facade().ReadDriveErrorLog(*withErrors[0]).result.code(), 0);
  EXPECT_EQ(withErrors[0]->mediaErrorCount(), 5);
  // Emptied first, so that the entry from the first query cannot be taken for a new answer.
  withErrors.clear();
  ASSERT_EQ(bed().facade().GetDrivesWithErrors(&withErrors).code(), 0);
  EXPECT_TRUE(withErrors.empty()) << "reading the log clears the flag";
}

TEST_F(MpBackendTest, RemovedAndInsertedDrivesAreFollowedWithoutExit) {
  Build("mp_default.json");
  ASSERT_TRUE(bed().Ctl({"remove-drive", "0", "2"}).first);
  std::vector<PhysicalDriveRecord*> changed;
  bool refresh = false;
  // Unlike a failed drive, a missing one gives 1 and asks for a refresh.
  EXPECT_EQ(Poll(&changed, &refresh), 1);
  EXPECT_TRUE(refresh);
  Refresh();
  EXPECT_EQ(bed().DriveAtPosition(2), nullptr);
  // The mirror keeps its remaining member and is not dropped along with the drive.
  EXPECT_EQ(MemberPositions(0), (std::vector<uint32_t>{0}));

  ASSERT_TRUE(bed().Ctl({"remove-drive", "0", "3"}).first);
  // This scan has to find the slot empty. If the drive came back before it, the daemon would see
  // no change and nothing would count as newly inserted.
  Refresh();
  EXPECT_EQ(bed().DriveAtPosition(3), nullptr);
  ASSERT_TRUE(bed().Ctl({"insert-drive", "0", "3"}).first);
  Refresh();
  PhysicalDriveRecord* fresh = bed().DriveAtPosition(3);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->state, kDriveReady);
  EXPECT_EQ(fresh->newlyInserted, 1) << "no drive was there at the scan before";
  EXPECT_EQ(MemberPositions(kSparePoolNumber), (std::vector<uint32_t>{1, 3}));
  // Position 2 is still empty, so the drives at 0, 1 and 3 are numbered 0, 1 and 2.
  EXPECT_EQ(fresh->number, 2u) << "numbers follow the list again";
  EXPECT_TRUE(bed().exitStatuses().empty());
}

// A driver that shows a drive in a slot the daemon never saw listed, or a
// logical drive set the daemon does not hold: the scan follows the driver.
TEST_F(MpBackendTest, ScanTakesOverWhatTheDriverShows) {
  Build("mp_default.json");
  {
    std::lock_guard<DatabaseMutex> l(bed().db().mutex());
    // Removes only the daemon's record. The simulated driver still lists the drive, so to the scan
    // it looks like a new one.
    ASSERT_TRUE(bed().db().RemovePhysicalDrive(bed().DriveAtPosition(2)));
    ASSERT_TRUE(bed().facade().CheckInsertedDrives().ok());
  }
  ASSERT_NE(bed().DriveAtPosition(2), nullptr);
  // The drive is back in the array at its old place, with its partner link restored, and not in
  // the spare pool.
  EXPECT_EQ(MemberPositions(0), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(bed().DriveAtPosition(0)->partner, bed().DriveAtPosition(2));
  EXPECT_NE(bed().LogText().find("(WARNING) : INTERNAL/DRIVER ERROR : New physical drive (id 2) "
                                 "inserted inside array 0."),
            std::string::npos);
  EXPECT_TRUE(bed().exitStatuses().empty());

  {
    std::lock_guard<DatabaseMutex> l(bed().db().mutex());
    // Swaps the real logical drive for an invented number 3 that the driver does not have, so one
    // scan has to both drop an entry and add one.
    ASSERT_TRUE(bed().db().RemoveLogicalDrive(bed().db().FindLogicalDrive(0)));
    auto stale = bed().db().NewRecord<LogicalDriveRecord>();
    stale->number = 3;
    stale->driverId = 3;
    // The database takes ownership here; stale must not be used afterwards.
    bed().db().AddLogicalDrive(std::move(stale));
    ASSERT_TRUE(bed().facade().CheckInsertedDrives().ok());
  }
  EXPECT_EQ(bed().db().FindLogicalDrive(3), nullptr) << "a vanished logical drive goes";
  ASSERT_NE(bed().db().FindLogicalDrive(0), nullptr) << "a new entry is added";
  EXPECT_EQ(MemberPositions(0), (std::vector<uint32_t>{0, 2}));
  // Replacing the logical drive must neither lose nor duplicate its physical drives.
  EXPECT_EQ(bed().db().physicalDriveList.size(), 4u);
}

TEST_F(MpBackendTest, FailedScanCommandChangesNothing) {
  Build("mp_default.json");
  // One daemon serves all three rounds, so damage left by one failed scan would also show in the
  // next.
  for (const char* code : {"2", "19", "20"}) {
    SCOPED_TRACE(code);
    // Fails the next request with this code once. Code 2 is met by the scan for inserted drives,
    // 19 and 20 by the one for drive changes.
    ASSERT_TRUE(bed().Ctl({"fail-requests", code, "1"}).first);
    std::lock_guard<DatabaseMutex> l(bed().db().mutex());
    const DriverResult r = std::string(code) == "2" ? bed().facade().CheckInsertedDrives()
                                                    : bed().facade().CheckDriveChanges();
    EXPECT_FALSE(r.ok());
    // A failed answer must not be read as an empty one, which would drop drives and members that
    // are still there.
    EXPECT_EQ(bed().db().physicalDriveList.size(), 4u);
    EXPECT_EQ(MemberPositions(0), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(MemberPositions(kSparePoolNumber), (std::vector<uint32_t>{1, 3}));
  }
}

TEST_F(MpBackendTest, DriveCommandsReachTheDriver) {
  Build("mp_default.json");
  {
    std::lock_guard<DatabaseMutex> l(bed().db().mutex());
    // The order matters: the drive is failed first and then made a hot spare, and the last command
    // decides the state found after the refresh.
    ASSERT_EQ(bed().facade().FailDrive(*bed().DriveAtPosition(3)).code(), 0);
    ASSERT_EQ(bed().facade().MakeHotSpare(*bed().DriveAtPosition(3)).code(), 0);
    EXPECT_EQ(bed().facade().SendDriveCommand44(*bed().DriveAtPosition(3)).code(), 0);
    EXPECT_EQ(bed().facade().SendDriveCommand45(*bed().DriveAtPosition(3)).code(), 0);
    // Refused with -1, since this driver has no command to send for it.
    EXPECT_EQ(bed().facade().RestoreFailedDrive(*bed().DriveAtPosition(3)).code(), -1)
        << "no such command";
  }
  Json d = Dump(bed());
  // Each of the four accepted calls reached the driver exactly once, with no repeats.
  for (const char* code : {"42", "44", "45", "46"}) EXPECT_EQ(d["requests"][code], 1) << code;
  // The database is compared only after a rescan, so the state checked below is the one the driver
  // now reports.
  Refresh();
  EXPECT_EQ(bed().DriveAtPosition(3)->state, kDriveHotSpare);
  EXPECT_EQ(bed().DriveAtPosition(3)->logicalDrive, bed().db().FindSparePool());
}

}  // namespace
}  // namespace orvik
