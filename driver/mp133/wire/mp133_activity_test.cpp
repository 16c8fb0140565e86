#include "driver/mp133/wire/mp133_activity.h"

#include <gtest/gtest.h>

#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::mp133 {
namespace {

using command_wire::testing::Put;
using command_wire::testing::Zeros;

TEST(Mp133ActivityTest, ProgressRequestAndReply) {
  Bytes request = command_wire::testing::Zeros(48);
  command_wire::testing::Put(request, 0, {0x02, 0, 0, 0});
  EXPECT_EQ(EncodeProgressRequest(2), request);
  EXPECT_EQ(DecodeProgressRequest(request), 2u);
  EXPECT_FALSE(DecodeProgressRequest(Zeros(47)));

  Bytes reply = Zeros(48);
  Put(reply, 0, {0x02, 0, 0, 0});
  Put(reply, 8, {0x00, 0x10, 0, 0});
  Put(reply, 12, {0x00, 0x08, 0, 0});
  Put(reply, 16, {0x03, 0, 0, 0});
  Put(reply, 20, {0x01, 0, 0, 0});
  Put(reply, 24, {0x02, 0, 0, 0});
  Put(reply, 28, {0x3C, 0, 0, 0});
  Put(reply, 32, {0x05, 0, 0, 0});
  Put(reply, 36, {0x01, 0, 0, 0});
  auto p = DecodeProgressReply(reply);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->totalBlocks, 4096u);
  EXPECT_EQ(p->blocksDone, 2048u);
  EXPECT_EQ(p->mismatchCount, 3u);
  EXPECT_EQ(p->currentSource, 1u);
  EXPECT_EQ(p->currentTarget, 2u);
  EXPECT_EQ(p->timeValue, 60u);
  EXPECT_EQ(p->errorCount, 5u);
  EXPECT_EQ(p->completion, command_wire::kCompletionSucceeded);
  EXPECT_EQ(EncodeProgressReply(*p), reply);
  EXPECT_FALSE(DecodeProgressReply(Zeros(47)));
}

TEST(Mp133ActivityTest, ControlStepLayout) {
  Bytes golden = command_wire::testing::Zeros(39);
  command_wire::testing::Put(golden, 0, {0x01, 0, 0, 0});
  Put(golden, 12, {0x01, 0, 0, 0});
  Put(golden, 16, {0x03, 0, 0, 0});
  Put(golden, 20, {0x02});
  ActivityControl c{command_wire::kStepCheck, 1, 3, 2};
  EXPECT_EQ(EncodeActivityControl(c), golden);
  EXPECT_EQ(DecodeActivityControl(golden), c);

  Bytes stop = Zeros(39);
  Put(stop, 0, {0x03, 0, 0, 0});
  Put(stop, 16, {0x02, 0, 0, 0});
  Put(stop, 20, {0xFF});
  EXPECT_EQ(EncodeActivityControl({command_wire::kStepStop, 0, 2, kNoLogicalDrive}), stop);
  EXPECT_FALSE(DecodeActivityControl(Zeros(38)));
}

}  // namespace
}  // namespace orvik::mp133
