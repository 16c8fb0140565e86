#include "driver/mp/wire/mp_transport.h"

#include <gtest/gtest.h>

#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::mp {
namespace {

using command_wire::Form;
using command_wire::testing::Put;
using command_wire::testing::PutText;
using command_wire::testing::Zeros;

// Command 41 with a 64-byte payload whose first word is 0x11223344.
Bytes StatusPayload() {
  Bytes p = Zeros(64);
  Put(p, 0, {0x44, 0x33, 0x22, 0x11});
  return p;
}

TEST(MpTransportTest, VariantAFramesHeaderAndPayloadAtItsOwnOffsets) {
  Bytes golden = Zeros(4114);
  Put(golden, 0, {0x54, 0, 0, 0});  // n + 20 = 84 sent
  Put(golden, 4, {0x54, 0, 0, 0});  // and expected back
  Put(golden, 8, {0x80});
  Put(golden, 20, {0x14, 0, 0, 0});  // header length
  Put(golden, 28, {0x29, 0, 0, 0});  // command 41
  Put(golden, 36, {0x40, 0, 0, 0});  // payload length 64
  Put(golden, 40, {0x44, 0x33, 0x22, 0x11});

  auto r = BuildRequest(Form::kPassThrough, Variant::kA, DRVCMD_MP_STATUS, StatusPayload());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ioctlRequest, 1UL);
  EXPECT_EQ(r->buffer, golden);
}

TEST(MpTransportTest, VariantBAndCharacterDeviceCarryTheMpCommands) {
  auto b = BuildRequest(Form::kPassThrough, Variant::kB, DRVCMD_MP_HOT_SPARES, {});
  ASSERT_TRUE(b);
  Bytes passGolden = Zeros(4114);
  Put(passGolden, 0, {0x80, 0x02, 0, 0});  // 620 + 20
  Put(passGolden, 4, {0x80, 0x02, 0, 0});
  Put(passGolden, 8, {0xE0});
  Put(passGolden, 18, {0x14, 0, 0, 0});
  Put(passGolden, 26, {0x13, 0, 0, 0});
  // The header announces 620 payload bytes although this request has none, because pass-through
  // has a single length for both directions.
  Put(passGolden, 34, {0x6C, 0x02, 0, 0});
  EXPECT_EQ(b->buffer, passGolden);

  // Variant kA is passed on purpose: the character-device form must ignore it.
  auto c = BuildRequest(Form::kCharDevice, Variant::kA, DRVCMD_MP_ACTIVITY_CONTROL, Zeros(20));
  ASSERT_TRUE(c);
  // The payload starts at 62, after the header at 42, and one spare byte follows it: 62 + 20 + 1 =
  // 83.
  Bytes charGolden = Zeros(20 + 63);
  Put(charGolden, 0, {0x28, 0, 0, 0});
  Put(charGolden, 4, {0x28, 0, 0, 0});
  Put(charGolden, 8, {0x01, 0, 0, 0});
  PutText(charGolden, 12, "QUORNIT");
  Put(charGolden, 42, {0x14, 0, 0, 0});
  Put(charGolden, 50, {0x08, 0, 0, 0});
  Put(charGolden, 58, {0x14, 0, 0, 0});
  EXPECT_EQ(c->buffer, charGolden);
}

TEST(MpTransportTest, CommandsOfTheOtherGenerationAreNotInTheTable) {
  for (uint32_t code : {14u, 15u, 11u, 55u, 57u, 58u, 125u, 126u, 127u})
    EXPECT_FALSE(BuildRequest(Form::kPassThrough, Variant::kB, code, {})) << code;
  EXPECT_FALSE(command_wire::BuildRequest(Form::kPassThrough, DRVCMD_MP_STATUS, {}));
}

TEST(MpTransportTest, SmartAlwaysTravelsInVariantB) {
  EXPECT_EQ(RequestVariant(Variant::kA, command_wire::DRVCMD_SMART), Variant::kB);
  EXPECT_EQ(RequestVariant(Variant::kA, DRVCMD_MP_STATUS), Variant::kA);
  EXPECT_EQ(RequestVariant(Variant::kB, DRVCMD_MP_STATUS), Variant::kB);
}

TEST(MpTransportTest, ParsesEachFormAndAnswersWhereTheDaemonReads) {
  struct Row {
    Form form;
    Variant variant;
  };
  for (Row row : {Row{Form::kCharDevice, Variant::kB}, Row{Form::kPassThrough, Variant::kB},
                  Row{Form::kPassThrough, Variant::kA}}) {
    auto r = BuildRequest(row.form, row.variant, DRVCMD_MP_STATUS, StatusPayload());
    ASSERT_TRUE(r);
    auto parsed = ParseRequest(r->ioctlRequest, r->buffer);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->variant, row.variant);
    EXPECT_EQ(parsed->command.command, DRVCMD_MP_STATUS);
    EXPECT_EQ(parsed->command.payload, StatusPayload());

    Bytes reply = Zeros(64);
    Put(reply, 60, {0xAB});
    ASSERT_TRUE(command_wire::WriteReply(parsed->command, r->buffer, reply, 7));
    EXPECT_EQ(Bytes(r->ReplyPayload().begin(), r->ReplyPayload().end()), reply);
    EXPECT_EQ(r->ReplyResult(), 7u);
    if (row.form == Form::kPassThrough) {
      EXPECT_EQ(r->buffer[28 + 60], 0xAB);  // payload at 28 in both variants
      EXPECT_EQ(r->buffer[20], 7);          // result word at 20
    }
  }
}

TEST(MpTransportTest, RejectsDamagedVariantAFrames) {
  auto good = BuildRequest(Form::kPassThrough, Variant::kA, DRVCMD_MP_STATUS, StatusPayload());
  ASSERT_TRUE(good);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // Each case spoils one property of a frame whose n is 64: 85 against 84 in the length words, a
  // header length of 16 instead of 20, a payload length of 65, and code 14, which has no table
  // row.
  for (Case c : {Case{"lengths differ", 4, 0x55}, Case{"header length", 20, 0x10},
                 Case{"payload length", 36, 0x41}, Case{"unknown code", 28, 0x0E},
                 Case{"oversized", 1, 0x20}}) {
    Bytes b = good->buffer;
    b[c.offset] = c.value;
    // Both length words must change together, or the frame would fail for differing lengths. As
    // 0x2054 they give n = 8256, which is above the limit of 4074.
    if (c.offset == 1) b[5] = c.value;
    EXPECT_FALSE(ParseRequest(1, b)) << c.what;
  }
  // Sixty bytes hold the whole header but not the 40 + 64 = 104 the frame needs, so this reaches
  // the second length check.
  EXPECT_FALSE(ParseRequest(1, Bytes(good->buffer.begin(), good->buffer.begin() + 60)));
}

}  // namespace
}  // namespace orvik::mp
