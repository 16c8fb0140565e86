// Identify, version text, driver version, driver information block,
// controller features and the options payload.
#include <gtest/gtest.h>

#include "driver/shared/wire/driver_identify.h"
#include "driver/shared/wire/driver_info_block.h"
#include "driver/shared/wire/driver_options.h"
#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::mp133 {
namespace {

using testing::Put;
using testing::PutText;
using testing::Zeros;

TEST(Mp133IdentifyTest, OnlyTheExactTextIdentifies) {
  const Bytes golden = {'O', 'K', 'T', 'R', 'A', 'I', 'D', 0, 0, 0};
  EXPECT_EQ(EncodeIdentifyReply(), golden);
  EXPECT_TRUE(IsIdentifyAnswer(golden));

  // These differ from the golden answer in one way each: no NUL after the text, another letter
  // where the NUL belongs, or the last letter missing.
  const Bytes noNul = {'O', 'K', 'T', 'R', 'A', 'I', 'D'};
  const Bytes longer = {'O', 'K', 'T', 'R', 'A', 'I', 'D', 'X', 0, 0};
  const Bytes shorter = {'O', 'K', 'T', 'R', 'A', 'I', 0, 0, 0, 0};
  for (const Bytes& b : {noNul, longer, shorter, Zeros(10), Bytes{}})
    EXPECT_FALSE(IsIdentifyAnswer(b));

  // Sixteen characters do not fit the ten-byte field, so the text is cut and at most nine remain
  // in front of the NUL.
  Bytes cut = EncodeIdentifyReply("OKTRAID-EXTENDED");
  ASSERT_EQ(cut.size(), 10u);
  EXPECT_EQ(cut[9], 0);
}

// Byte 1 of the text is the character '3', which decodes to the number 3.
TEST(Mp133IdentifyTest, GenerationIsTheDigitAtByteOne) {
  Bytes b = Zeros(2579);
  PutText(b, 0, "v3.1 Quorbyte");
  EXPECT_EQ(DecodeGeneration(b), 3);
  EXPECT_EQ(DecodeVersionText(b), "v3.1 Quorbyte");
  EXPECT_EQ(EncodeVersionTextReply("v3.1 Quorbyte"), b);
  Put(b, 1, {'2'});
  EXPECT_EQ(DecodeGeneration(b), 2);
  // A single byte ends before the digit, so there is no generation to report. The full text needs
  // 2579 bytes, and one less is refused.
  EXPECT_EQ(DecodeGeneration(Bytes{'v'}), std::nullopt);
  EXPECT_EQ(DecodeVersionText(Zeros(2578)), std::nullopt);
  // Byte 2578 is the last of the field and must stay NUL even when 3000 characters are passed.
  EXPECT_EQ(EncodeVersionTextReply(std::string(3000, 'x'))[2578], 0);
}

TEST(Mp133DriverInfoTest, VersionInfoBlockAndFeatures) {
  const Bytes version = {0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(DecodeDriverVersion(version), (DriverVersion{1, 5, 2}));
  EXPECT_EQ(EncodeDriverVersion({1, 5, 2}), version);
  EXPECT_FALSE(DecodeDriverVersion(Zeros(7)));

  const Bytes info = {0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
  auto i = DecodeDriverInfo(info);
  ASSERT_TRUE(i);
  EXPECT_EQ(*i, (DriverInfo{2, 1, 1}));
  EXPECT_TRUE(i->HasEventLog());
  // Only the third value differs from the block above, 2 instead of 1, so that value decides
  // whether there is an event log.
  EXPECT_FALSE((DriverInfo{2, 1, 2}).HasEventLog());
  EXPECT_EQ(EncodeDriverInfo(*i), info);
  EXPECT_FALSE(DecodeDriverInfo(Zeros(7)));

  Bytes features = Zeros(36);
  Put(features, 0, {0x08, 0x00, 0x00, 0x00, 0x2A, 0x00});
  auto f = DecodeControllerFeatures(features);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->BadBlockLogsSupported());
  EXPECT_EQ(f->featureValue, 42);
  EXPECT_EQ(EncodeControllerFeatures(*f), features);
  // 0xF7 sets every bit of the first byte except 0x08, so support must be read from that one bit
  // and not from a nonzero value.
  Put(features, 0, {0xF7});
  EXPECT_FALSE(DecodeControllerFeatures(features)->BadBlockLogsSupported());
  EXPECT_FALSE(DecodeControllerFeatures(Zeros(35)));
}

TEST(Mp133OptionsTest, EightWordsInOrder) {
  const Bytes golden = {0x05, 0,    0,    0,    0x20, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0,
                        0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x32, 0, 0, 0};
  // -1 fills its word with 0xFF, and 50 is stored as 0x32. Eight words of 4 bytes make 32, so 31
  // bytes are refused.
  DriverOptions o{5, 32, 1, 0, -1, 1, 1, 50};
  EXPECT_EQ(EncodeDriverOptions(o), golden);
  EXPECT_EQ(DecodeDriverOptions(golden), o);
  EXPECT_FALSE(DecodeDriverOptions(Zeros(31)));
}

}  // namespace
}  // namespace orvik::mp133
