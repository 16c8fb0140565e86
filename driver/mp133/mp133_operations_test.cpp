// The activity control command as the MP133 driver receives it, byte by
// byte, and the stop step that finds its logical drive itself.
#include <gtest/gtest.h>

#include <atomic>

#include "driver/mp133/testing/mp133_of_facade.h"
#include "driver/mp133/testing/mp133_test_bed.h"

namespace orvik {
namespace {

using test::DriveFields;
using test::EntryFields;
using test::Mp133TestBed;
using test::ProgressFields;
using test::StatusFields;

// Command 11's 39 bytes: u32 step type, 8 zero bytes, u32 source and u32
// target position, u8 logical drive, zeros.
Bytes ControlBytes(uint32_t type, uint32_t source, uint32_t target, uint8_t id) {
  Bytes b(39, 0);
  b[0] = uint8_t(type);
  b[12] = uint8_t(source);
  b[16] = uint8_t(target);
  b[20] = id;
  return b;
}

std::vector<Bytes> ControlsSent(const test::ScriptedDriverDevice& device) {
  std::vector<Bytes> out;
  for (const test::SentRequest& r : device.sent())
    if (r.code == 11) out.emplace_back(r.payload.begin(), r.payload.begin() + 39);
  return out;
}

class ActivityControlTest : public ::testing::Test {
 protected:
  // A serial-ATA RAID 1 on positions 0 and 1; `activity` runs for it.
  void Build(uint32_t activity, const ProgressFields& progress) {
    EntryFields e;
    e.raidCode = 1;
    e.drivesPerSpan = 2;
    e.shareSectors = 2000;
    e.spans = {{0, 1}};
    DriveFields a, b;
    b.position = 1;
    bed_.ServeInstallation({e}, {a, b}, Status(activity));
    // The driver ends a step when it is told to stop it.
    bed_.device_->On(14, [this, activity](const test::SentRequest&) {
      return test::ScriptedReply{false, test::AdapterStatusReply(Status(stopped_ ? 0 : activity)),
                                 0};
    });
    bed_.device_->On(11, [this](const test::SentRequest& r) {
      if (r.payload[0] == 3) stopped_ = true;
      return test::ScriptedReply{false, r.payload, 0};
    });
    bed_.device_->OnPayload(10, test::ProgressReply(progress));
    ASSERT_TRUE(bed_.Detect());
    std::lock_guard<DatabaseMutex> l(bed_.db_.mutex());
    ASSERT_EQ(bed_.Build(), 0);
    OperationTuning t;
    t.stepPoll = t.stopPoll = std::chrono::milliseconds(1);
    t.stopPolls = 5;
    bed_.facade_->SetOperationTuning(t);
  }
  static StatusFields Status(uint32_t activity) {
    StatusFields s;
    s.presence = 0x03;
    s.activities[0] = activity;
    return s;
  }
  LogicalDriveRecord& Ld() { return *bed_.db_.logicalDriveList.head(); }

  Mp133TestBed bed_;
  std::atomic<bool> stopped_{false};
};

TEST_F(ActivityControlTest, CheckStartNamesPositionsAndTheLogicalDrive) {
  Build(0, {1000, 1000, 0, 0, 1, 5, 0, 1});
  {
    std::lock_guard<DatabaseMutex> l(bed_.db_.mutex());
    ASSERT_EQ(bed_.facade_->StartConsistencyCheck(Ld()), StartResult::kStarted);
  }
  // The pair is kept as clients name the drives (position 1 is 4 on serial
  // ATA); the driver gets positions.
  EXPECT_EQ(Ld().targetDrives[0], 4);
  std::vector<Bytes> sent = ControlsSent(*bed_.device_);
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0], ControlBytes(1, 0, 1, 0));
}

TEST_F(ActivityControlTest, StopWithoutWorkerFindsTheRebuildingLogicalDrive) {
  // A rebuild of an optimal logical drive runs (activity 3), reported from
  // position 0 onto 1.
  Build(3, {1000, 500, 0, 0, 1, 5, 0, 0});
  {
    std::lock_guard<DatabaseMutex> l(bed_.db_.mutex());
    ASSERT_EQ(bed_.facade_->StopRebuild(Ld()).result.code(), 0);
  }
  std::vector<Bytes> sent = ControlsSent(*bed_.device_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], ControlBytes(3, 0, 1, 0));
  EXPECT_NE(bed_.LogText().find("Rebuilding stopped on Logical Drive#0"), std::string::npos);
}

TEST_F(ActivityControlTest, StopWithoutALogicalDriveToStopIsStillReported) {
  // The driver names a current source (position 3) that lies on no span.
  Build(1, {1000, 500, 0, 3, 1, 5, 0, 0});
  {
    std::lock_guard<DatabaseMutex> l(bed_.db_.mutex());
    ASSERT_EQ(bed_.facade_->StopRebuild(Ld()).result.code(), 0);
  }
  EXPECT_TRUE(ControlsSent(*bed_.device_).empty());
  EXPECT_EQ(Ld().rebuildRunning, 0u);
  EXPECT_NE(bed_.LogText().find("Rebuilding stopped on Logical Drive#0"), std::string::npos);
  std::vector<OperationEvent> events = bed_.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().b(1), 3);  // rebuild stopped
}

}  // namespace
}  // namespace orvik
