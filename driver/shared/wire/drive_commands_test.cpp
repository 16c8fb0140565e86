#include "driver/shared/wire/drive_commands.h"

#include <gtest/gtest.h>

#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::command_wire {
namespace {

using testing::Put;
using testing::Zeros;

TEST(Mp133DriveCommandsTest, PayloadLayouts) {
  const Bytes position = {0x02, 0, 0, 0};
  EXPECT_EQ(EncodeDrivePositionCommand(2), position);
  EXPECT_EQ(DecodeDrivePositionCommand(position), 2u);
  EXPECT_FALSE(DecodeDrivePositionCommand(Bytes{2, 0, 0}));

  const Bytes restore = {0x03, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(EncodeRestoreDriveCommand(3), restore);
  EXPECT_EQ(DecodeRestoreDriveCommand(restore), 3u);
  // Long enough at 8 bytes, so the refusal comes from the second word being 1.
  EXPECT_FALSE(DecodeRestoreDriveCommand(Bytes{3, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_FALSE(DecodeRestoreDriveCommand(Bytes{3, 0, 0, 0, 0, 0, 0}));

  Bytes value = Zeros(37);
  // 17 is 0x11, low byte first; the encoder must leave the remaining 33 bytes zero.
  Put(value, 0, {0x11, 0, 0, 0});
  EXPECT_EQ(EncodeDriveValueCommand(17), value);
  EXPECT_EQ(DecodeDriveValueCommand(value), 17u);
  EXPECT_FALSE(DecodeDriveValueCommand(Zeros(36)));
}

}  // namespace
}  // namespace orvik::command_wire
