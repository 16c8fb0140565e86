// Identify, version text, driver version, driver information block,
// controller features and the options payload.
#include <gtest/gtest.h>

#include "driver/shared/wire/driver_identify.h"
#include "driver/shared/wire/driver_info_block.h"
#include "driver/shared/wire/driver_options.h"
#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::mp133 {
namespace {

using command_wire::testing::Put;
using command_wire::testing::PutText;
using command_wire::testing::Zeros;

TEST(Mp133IdentifyTest, OnlyTheExactTextIdentifies) {
  const Bytes golden = {'O', 'K', 'T', 'R', 'A', 'I', 'D', 0, 0, 0};
  EXPECT_EQ(command_wire::EncodeIdentifyReply(), golden);
  EXPECT_TRUE(command_wire::IsIdentifyAnswer(golden));

  const Bytes noNul = {'O', 'K', 'T', 'R', 'A', 'I', 'D'};
  const Bytes longer = {'O', 'K', 'T', 'R', 'A', 'I', 'D', 'X', 0, 0};
  const Bytes shorter = {'O', 'K', 'T', 'R', 'A', 'I', 0, 0, 0, 0};
  for (const Bytes& b : {noNul, longer, shorter, command_wire::testing::Zeros(10), Bytes{}})
    EXPECT_FALSE(command_wire::IsIdentifyAnswer(b));

  Bytes cut = command_wire::EncodeIdentifyReply("OKTRAID-EXTENDED");
  ASSERT_EQ(cut.size(), 10u);
  EXPECT_EQ(cut[9], 0);
}

TEST(Mp133IdentifyTest, GenerationIsTheDigitAtByteOne) {
  Bytes b = command_wire::testing::Zeros(2579);
  command_wire::testing::PutText(b, 0, "v3.1 Quorbyte");
  EXPECT_EQ(command_wire::DecodeGeneration(b), 3);
  EXPECT_EQ(command_wire::DecodeVersionText(b), "v3.1 Quorbyte");
  EXPECT_EQ(command_wire::EncodeVersionTextReply("v3.1 Quorbyte"), b);
  command_wire::testing::Put(b, 1, {'2'});
  EXPECT_EQ(command_wire::DecodeGeneration(b), 2);
  EXPECT_EQ(command_wire::DecodeGeneration(Bytes{'v'}), std::nullopt);
  EXPECT_EQ(command_wire::DecodeVersionText(Zeros(2578)), std::nullopt);
  EXPECT_EQ(command_wire::EncodeVersionTextReply(std::string(3000, 'x'))[2578], 0);
}

TEST(Mp133DriverInfoTest, VersionInfoBlockAndFeatures) {
  const Bytes version = {0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(command_wire::DecodeDriverVersion(version), (command_wire::DriverVersion{1, 5, 2}));
  EXPECT_EQ(command_wire::EncodeDriverVersion({1, 5, 2}), version);
  EXPECT_FALSE(command_wire::DecodeDriverVersion(command_wire::testing::Zeros(7)));

  const Bytes info = {0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
  auto i = command_wire::DecodeDriverInfo(info);
  ASSERT_TRUE(i);
  EXPECT_EQ(*i, (DriverInfo{2, 1, 1}));
  EXPECT_TRUE(i->HasEventLog());
  EXPECT_FALSE((DriverInfo{2, 1, 2}).HasEventLog());
  EXPECT_EQ(command_wire::EncodeDriverInfo(*i), info);
  EXPECT_FALSE(command_wire::DecodeDriverInfo(command_wire::testing::Zeros(7)));

  Bytes features = command_wire::testing::Zeros(36);
  command_wire::testing::Put(features, 0, {0x08, 0x00, 0x00, 0x00, 0x2A, 0x00});
  auto f = command_wire::DecodeControllerFeatures(features);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->BadBlockLogsSupported());
  EXPECT_EQ(f->featureValue, 42);
  EXPECT_EQ(command_wire::EncodeControllerFeatures(*f), features);
  Put(features, 0, {0xF7});
  EXPECT_FALSE(command_wire::DecodeControllerFeatures(features)->BadBlockLogsSupported());
  EXPECT_FALSE(command_wire::DecodeControllerFeatures(Zeros(35)));
}

TEST(Mp133OptionsTest, EightWordsInOrder) {
  const Bytes golden = {0x05, 0,    0,    0,    0x20, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0,
                        0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x32, 0, 0, 0};
  command_wire::DriverOptions o{5, 32, 1, 0, -1, 1, 1, 50};
  EXPECT_EQ(command_wire::EncodeDriverOptions(o), golden);
  EXPECT_EQ(command_wire::DecodeDriverOptions(golden), o);
  EXPECT_FALSE(command_wire::DecodeDriverOptions(command_wire::testing::Zeros(31)));
}

}  // namespace
}  // namespace orvik::mp133
