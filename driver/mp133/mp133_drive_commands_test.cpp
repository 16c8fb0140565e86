// The single drive commands and the timed command pair as the MP133 driver
// receives them.
#include "driver/mp133/mp133_drive_commands.h"

#include <gtest/gtest.h>

#include <chrono>

#include "driver/mp133/testing/mp133_of_facade.h"
#include "driver/mp133/testing/mp133_test_bed.h"

namespace orvik {
namespace {

using test::Mp133TestBed;

// Clamps n to the payload's size, so a payload that is too short comes back whole and fails the
// comparison instead of being read past its end.
Bytes Leading(const Bytes& payload, size_t n) {
  return Bytes(payload.begin(), payload.begin() + long(std::min(n, payload.size())));
}

class DriveCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bed_.ServeCharDevice();
    // An empty payload is enough for these codes, because the tests look at what was sent and at
    // the return value, not at reply data.
    for (uint32_t code : {44u, 45u, 46u, 55u, 115u, 116u, 121u}) bed_.device_->OnPayload(code, {});
    ASSERT_TRUE(bed_.Detect());
    drive_.channel = 1;  // position 2
    drive_.device = 0;
  }
  // Copies the sent list into the fixture so that the returned pointer outlives the call; the next
  // Last() replaces the list and ends the pointer's life. The search runs from the newest request
  // back, and a code that was not sent gives nullptr.
  const test::SentRequest* Last(uint32_t code) {
    sent_ = bed_.device_->sent();
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
      if (it->code == code) return &*it;
    return nullptr;
  }

  Mp133TestBed bed_;
  PhysicalDriveRecord drive_;
  std::vector<test::SentRequest> sent_;
};

TEST_F(DriveCommandsTest, PayloadsCarryThePositionCodeOrTheValue) {
  struct Case {
    const char* name;
    std::function<int()> call;
    uint32_t code;
    Bytes payload;
  } cases[] = {
      {"hot spare", [&] { return bed_.facade_->MakeHotSpare(drive_).code(); }, 46, {2, 0, 0, 0}},
      {"restore",
       [&] { return bed_.facade_->RestoreFailedDrive(drive_).code(); },
       55,
       {2, 0, 0, 0, 0, 0, 0, 0}},
      {"44", [&] { return bed_.facade_->SendDriveCommand44(drive_).code(); }, 44, {2, 0, 0, 0}},
      {"45", [&] { return bed_.facade_->SendDriveCommand45(drive_).code(); }, 45, {2, 0, 0, 0}},
      {"121", [&] { return bed_.facade_->SendDriveCommand121(0x01020304).code(); }, 121,
       [] {
         Bytes b(37, 0);
         b[0] = 4, b[1] = 3, b[2] = 2, b[3] = 1;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bed_.flags_.pollNow = false;
    EXPECT_EQ(c.call(), 0);
    const test::SentRequest* r = Last(c.code);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Leading(r->payload, c.payload.size()), c.payload);
    EXPECT_TRUE(bed_.flags_.pollNow);

    bed_.device_->Fail(c.code);
    bed_.flags_.pollNow = false;
    EXPECT_NE(c.call(), 0);
    EXPECT_FALSE(bed_.flags_.pollNow);
    bed_.device_->OnPayload(c.code, {});
  }
}

TEST_F(DriveCommandsTest, TimedCommandSlotsExistForFourIdsOnly) {
  EXPECT_EQ(TimedCommandSlotOf(0), 0);
  EXPECT_EQ(TimedCommandSlotOf(1), 1);
  EXPECT_EQ(TimedCommandSlotOf(16), 2);
  EXPECT_EQ(TimedCommandSlotOf(17), 3);
  for (uint32_t id : {2u, 3u, 15u, 18u, 0xFFFFFFFFu}) {
    EXPECT_EQ(TimedCommandSlotOf(id), -1) << id;
    EXPECT_NE(bed_.facade_->StartTimedDriveCommand(id).code(), 0);
  }
  EXPECT_EQ(bed_.device_->CountSent(115), 0u);  // refused before anything is sent
}

TEST_F(DriveCommandsTest, CloseSendsTheFollowUpAtOnce) {
  ASSERT_EQ(bed_.facade_->StartTimedDriveCommand(17).code(), 0);
  const test::SentRequest* start = Last(115);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(Leading(start->payload, 4), (Bytes{17, 0, 0, 0}));
  OperationSlots& slots = Mp133Of(*bed_.facade_).slots();
  EXPECT_TRUE(slots.timed(3).armed.load());
  EXPECT_FALSE(slots.timed(2).armed.load());
  EXPECT_EQ(bed_.device_->CountSent(116), 0u);

  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(bed_.facade_->CloseDriver().code(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  const test::SentRequest* end = Last(116);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(Leading(end->payload, 4), (Bytes{17, 0, 0, 0}));
  EXPECT_FALSE(slots.timed(3).running.load());
}

TEST_F(DriveCommandsTest, FollowUpGoesOutWhenItsTimeHasCome) {
  OperationTuning t;
  t.timedFollowUp = std::chrono::milliseconds(20);
  bed_.facade_->SetOperationTuning(t);
  ASSERT_EQ(bed_.facade_->StartTimedDriveCommand(0).code(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return bed_.device_->CountSent(116) == 1; }));
  EXPECT_EQ(Leading(Last(116)->payload, 4), (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(
      test::WaitFor([&] { return !Mp133Of(*bed_.facade_).slots().timed(0).running.load(); }));
  // A new command starts a new pair.
  ASSERT_EQ(bed_.facade_->StartTimedDriveCommand(0).code(), 0);
  EXPECT_TRUE(test::WaitFor([&] { return bed_.device_->CountSent(116) == 2; }));
}

}  // namespace
}  // namespace orvik
