// The configuration image, proposal request and proposal list layouts
// against buffers built by hand at literal offsets.
#include "handlers/configuration_image.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvik {
namespace {

// Entry at `at`: fields at literal offsets within the 101 bytes.
void PutEntry(Bytes& b, size_t at) {
  StoreU16(&b[at + 0], 783);
  b[at + 2] = 1;
  StoreU32(&b[at + 3], 2);         // number
  StoreU32(&b[at + 7], 3);         // kind
  StoreU32(&b[at + 11], 0x0102);   // state
  StoreU32(&b[at + 15], 0x10000);  // start
  StoreU32(&b[at + 19], 163840);   // size
  StoreU32(&b[at + 23], 64);       // stripe
  StoreU32(&b[at + 27], 2);        // drives per span
  const uint8_t first[4] = {0, 4, 0xFF, 0xFF}, second[4] = {2, 6, 0xFF, 0xFF};
  std::memcpy(&b[at + 31], first, 4);
  std::memcpy(&b[at + 35], second, 4);
  std::memcpy(&b[at + 39], "/dev/sdb", 8);
  b[at + 71] = 5;
  b[at + 72] = 6;
}

ImageEntry TheEntry() {
  ImageEntry e;
  e.tag = 783;
  e.version = 1;
  e.number = 2;
  e.kind = 3;
  e.state = 0x0102;
  e.start = 0x10000;
  e.size = 163840;
  e.stripe = 64;
  e.drivesPerSpan = 2;
  e.firstSpan = {0, 4, 0xFF, 0xFF};
  e.secondSpan = {2, 6, 0xFF, 0xFF};
  std::memcpy(e.devicePath.data(), "/dev/sdb", 8);
  e.firstSpanNumber = 5;
  e.secondSpanNumber = 6;
  return e;
}

TEST(ConfigurationImage, ImageMatchesTheLayout) {
  Bytes want(842, 0);
  StoreU16(&want[0], 809);
  want[2] = 1;
  want[3] = 2;
  PutEntry(want, 4 + 101);  // entry 1; entry 0 stays zero
  want[812] = 2;
  want[813] = 6;
  want[814] = 2;
  want[841] = 0x7E;  // last hot-spare byte

  ConfigurationImage image;
  image.tag = 809;
  image.version = 1;
  image.entryCount = 2;
  image.entries[1] = TheEntry();
  image.hotSpareCount = 2;
  image.hotSpares[0] = 6;
  image.hotSpares[1] = 2;
  image.hotSpares[28] = 0x7E;
  EXPECT_EQ(EncodeConfigurationImage(image), want);
  EXPECT_EQ(DecodeConfigurationImage(want), image);
  EXPECT_FALSE(DecodeConfigurationImage(Bytes(841, 0)).has_value());
}

TEST(ConfigurationImage, ProposalRequestCarriesTheImageAtByteThree) {
  Bytes b(888, 0);
  b[3 + 3] = 1;  // image byte 3: one entry
  PutEntry(b, 3 + 4);
  b[845] = 2;
  const uint8_t g1[4] = {0, 4, 0xFF, 9}, g2[4] = {2, 0xFF, 0, 0};
  std::memcpy(&b[846], g1, 4);
  std::memcpy(&b[850], g2, 4);
  StoreU32(&b[884], 0x100);

  const std::optional<ProposalRequest> r = DecodeProposalRequest(b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->image.entryCount, 1);
  EXPECT_EQ(r->image.entries[0], TheEntry());
  EXPECT_EQ(r->mode, 2);
  EXPECT_EQ(r->group1, (DriveCodes{0, 4, 0xFF, 9}));
  EXPECT_EQ(DriveCodeCount(r->group1), 2u);
  EXPECT_EQ(r->group2, (DriveCodes{2, 0xFF, 0, 0}));
  EXPECT_EQ(r->addFlag, 0x100u);
  EXPECT_EQ(EncodeProposalRequest(*r), b);
  EXPECT_FALSE(DecodeProposalRequest(Bytes(887, 0)).has_value());
}

TEST(ConfigurationImage, ProposalListHoldsSixteenAtMost) {
  Bytes want(1650, 0);
  want[3] = 16;
  for (size_t j = 0; j < 16; ++j) PutEntry(want, 4 + 101 * j);
  const std::vector<ImageEntry> seventeen(17, TheEntry());
  EXPECT_EQ(EncodeProposalList(seventeen), want);
  const auto back = DecodeProposalList(want);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), 16u);
  want[3] = 200;  // a count past the list reads what the list holds
  EXPECT_EQ(DecodeProposalList(want)->size(), 16u);
}

}  // namespace
}  // namespace orvik
