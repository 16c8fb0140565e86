// The facade's own effects around the backend: the flags it raises, the
// origin it keeps, the refreshes it runs, the information block it owns.
#include "driver/driver_facade.h"

#include <gtest/gtest.h>

#include <functional>

#include "driver/database_builder.h"
#include "driver/mp133/testing/mp133_test_bed.h"
#include "driver/testing/recording_backend.h"

namespace orvik {
namespace {

using test::Mp133TestBed;
using test::RecordingBackend;

// The protocol's answer to a start.
int Code(StartResult r) { return r == StartResult::kStarted ? 0 : -1; }

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = &test::OpenRecordingBackend(*bed_.facade_, 9);
    bed_.facade_->SetDatabaseBuilder(&builder_);
  }
  void ClearFlags() {
    bed_.flags_.configChanged = false;
    bed_.flags_.pollNow = false;
    bed_.flags_.configRefreshed = false;
    refreshesBefore_ = builder_.refreshes();
  }
  struct Effects {
    bool configChanged, pollNow, refreshed;
    bool operator==(const Effects&) const = default;
  };
  // Refreshes since the flags were last cleared.
  int Refreshes() const { return builder_.refreshes() - refreshesBefore_; }
  Effects Seen() const {
    return {bed_.flags_.configChanged.load(), bed_.flags_.pollNow.load(), Refreshes() > 0};
  }

  Mp133TestBed bed_;
  RecordingBackend* backend_ = nullptr;
  DatabaseBuilder builder_{bed_.db_, *bed_.facade_, bed_.flags_};
  int refreshesBefore_ = 0;
};

TEST_F(FacadeTest, FlagEffectsOnSuccessOnly) {
  DriverFacade& f = *bed_.facade_;
  LogicalDriveRecord ld;
  PhysicalDriveRecord pd;
  struct Case {
    const char* name;
    std::function<int()> call;
    Effects onSuccess;
  } cases[] = {
      {"StartConsistencyCheck",
       [&] { return Code(f.StartConsistencyCheck(ld)); },
       {true, true, false}},
      {"StopConsistencyCheck",
       [&] { return f.StopConsistencyCheck(ld).result.code(); },
       {true, true, false}},
      {"StopRebuild", [&] { return f.StopRebuild(ld).result.code(); }, {true, true, false}},
      {"StopInitialization",
       [&] { return f.StopInitialization(ld).result.code(); },
       {true, true, false}},
      {"SendDriveCommand121", [&] { return f.SendDriveCommand121(5).code(); }, {true, true, false}},
      {"FailDrive", [&] { return f.FailDrive(pd).code(); }, {false, true, false}},
      {"SendDriveCommand44", [&] { return f.SendDriveCommand44(pd).code(); }, {false, true, false}},
      {"SendDriveCommand45", [&] { return f.SendDriveCommand45(pd).code(); }, {false, true, false}},
      {"MakeHotSpare", [&] { return f.MakeHotSpare(pd).code(); }, {true, true, true}},
      {"RestoreFailedDrive", [&] { return f.RestoreFailedDrive(pd).code(); }, {true, true, true}},
      {"StartDriveRebuild", [&] { return Code(f.StartDriveRebuild(pd)); }, {true, true, false}},
  };
  for (const Case& c : cases) {
    for (int result : {0, -1}) {
      ClearFlags();
      backend_->result = result;
      EXPECT_EQ(c.call(), result) << c.name;
      Effects expected = result == 0 ? c.onSuccess : Effects{false, false, false};
      EXPECT_EQ(Seen(), expected) << c.name << " result " << result;
    }
  }
}

// The flags are cleared before every call, so one check cannot hide that another failed to raise
// the flag.
TEST_F(FacadeTest, DriveChangeChecksSetConfigChangedOnlyWhenSomethingChanged) {
  for (bool change : {false, true}) {
    ClearFlags();
    backend_->reportChange = change;
    bed_.facade_->CheckInsertedDrives();
    EXPECT_EQ(bed_.flags_.configChanged.load(), change);
    ClearFlags();
    bed_.facade_->CheckDriveChanges();
    EXPECT_EQ(bed_.flags_.configChanged.load(), change);
    ClearFlags();
    bed_.facade_->RescanPhysicalDrives();
    EXPECT_EQ(bed_.flags_.configChanged.load(), change);
  }
}

TEST_F(FacadeTest, SetDriverOptionsRequestsTheRebuildCheckEvenWhenRejected) {
  OptionsRecord o;
  SetDefaultSettings(o);
  backend_->result = -1;
  EXPECT_EQ(bed_.facade_->SetDriverOptions(o).code(), -1);
  EXPECT_TRUE(bed_.flags_.configRefreshed);
  ClearFlags();
  o.autoRebuild = 0;
  backend_->result = 0;
  EXPECT_EQ(bed_.facade_->SetDriverOptions(o).code(), 0);
  EXPECT_FALSE(bed_.flags_.configRefreshed);
}

TEST_F(FacadeTest, OperationOriginAroundRebuildStartAndStop) {
  LogicalDriveRecord ld;
  backend_->result = -1;
  backend_->refusedStart = StartResult::kNoPairsFormed;
  EXPECT_EQ(bed_.facade_->StartRebuild(ld, 1), StartResult::kNoPairsFormed);
  EXPECT_EQ(backend_->originSeen, 1u);  // stored before the backend ran
  EXPECT_EQ(ld.operationOrigin, 1u);
  EXPECT_FALSE(bed_.flags_.configChanged);
  backend_->result = -1;
  EXPECT_EQ(bed_.facade_->StopRebuild(ld).result.code(), -1);
  EXPECT_EQ(ld.operationOrigin, 0u);
}

TEST_F(FacadeTest, RebuildOfADegradedDriveWithAHotSpareRefreshesTheDatabase) {
  // IRCD 3: a drive in state 13 is the spare.
  bed_.db_.ircdVersion.majorVersion = 3;
  auto spare = bed_.db_.NewRecord<PhysicalDriveRecord>();
  spare->state = kDriveHotSpare;
  bed_.db_.InsertPhysicalDrive(std::move(spare));
  struct Case {
    uint32_t state;
    bool refreshed;
  } cases[] = {{kLogicalDriveDegraded, true}, {kLogicalDriveCritical, false}};
  for (const Case& c : cases) {
    ClearFlags();
    LogicalDriveRecord ld;
    ld.state = c.state;
    backend_->result = 0;
    EXPECT_EQ(bed_.facade_->StartRebuild(ld, 0), StartResult::kStarted);
    EXPECT_EQ(Refreshes() > 0, c.refreshed) << c.state;
    EXPECT_TRUE(bed_.flags_.configChanged);
    EXPECT_TRUE(bed_.flags_.pollNow);
  }
  // Without a spare there is nothing to take over the member.
  bed_.db_.ClearDatabase(false);
  ClearFlags();
  LogicalDriveRecord ld;
  ld.state = kLogicalDriveDegraded;
  EXPECT_EQ(bed_.facade_->StartRebuild(ld, 0), StartResult::kStarted);
  EXPECT_EQ(Refreshes(), 0);
}

TEST_F(FacadeTest, RebuildOntoAHotSpareRefreshesTheDatabase) {
  PhysicalDriveRecord pd;
  pd.state = kDriveHotSpare;
  EXPECT_EQ(bed_.facade_->StartDriveRebuild(pd), StartResult::kStarted);
  EXPECT_EQ(Refreshes(), 1);
}

TEST_F(FacadeTest, EventLogCollectionNeedsTheInformationBlockWithItsFeatureBit) {
  struct Case {
    std::optional<DriverInfo> info;
    int starts;
  } cases[] = {
      {std::nullopt, 0},
      {DriverInfo{2, 1, 0x2}, 0},
      {DriverInfo{2, 1, 0x1}, 1},
  };
  for (const Case& c : cases) {
    backend_->eventCollectionStarts = 0;
    backend_->info = c.info;
    bed_.facade_->GetDriverInfo();
    bed_.facade_->StartEventLogCollection();
    EXPECT_EQ(backend_->eventCollectionStarts, c.starts);
  }
  // A successful reset starts it too.
  backend_->eventCollectionStarts = 0;
  EXPECT_EQ(bed_.facade_->ResetEventLog().code(), 0);
  EXPECT_EQ(backend_->eventCollectionStarts, 1);
}

TEST_F(FacadeTest, CloseDriverFreesTheInformationBlockOnce) {
  backend_->info = DriverInfo{2, 1, 1};
  ASSERT_TRUE(bed_.facade_->GetDriverInfo());
  ASSERT_TRUE(bed_.facade_->driverInfo());
  // The backend resets the handle; this one leaves that to the test.
  EXPECT_EQ(bed_.facade_->CloseDriver().code(), 0);
  EXPECT_FALSE(bed_.facade_->driverInfo());
  EXPECT_EQ(backend_->closes, 1);
  bed_.facade_->handle().fd.store(-1);
  EXPECT_EQ(bed_.facade_->CloseDriver().code(), -1);
  EXPECT_EQ(backend_->closes, 1);
}

TEST_F(FacadeTest, AKindWithoutTheOperationAnswersMinusOne) {
  backend_->withoutInitializationAndSmart = true;
  LogicalDriveRecord ld;
  ConfigSector sector{};
  EXPECT_EQ(bed_.facade_->StartInitialization(ld, false).code(), -1);
  EXPECT_EQ(bed_.facade_->ReadConfigSector(&sector).code(), -1);
  EXPECT_FALSE(bed_.facade_->ReadControllers().ok());
  EXPECT_FALSE(bed_.facade_->SetSmartEnabled(true));
  bed_.facade_->handle().kind.store(3);  // never produced; no backend
  EXPECT_EQ(bed_.facade_->StopRebuild(ld).result.code(), -1);
  EXPECT_EQ(bed_.facade_->GetControllerType().type, -1);
}

}  // namespace
}  // namespace orvik
