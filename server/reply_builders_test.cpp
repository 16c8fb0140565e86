/*
 * Checks the reply builders at their size limits and compares one completed reply byte for byte
 * with its wire form. Most checks read the header fields and data directly; the last one goes
 * through AppendMessage, so it also fixes the field order and the little-endian layout.
 */
#include "server/reply_builders.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

// The two 2047 rows show that the status asked for survives when the text fits; from 2048 on, the
// NUL no longer fits and success turns into failure.
TEST(ReplyBuilders, TextLimitIs2047CharactersPlusNul) {
  struct Case {
    size_t length;
    ReplyStatus asked;
    int32_t status;
    uint32_t dataLength;
  } cases[] = {
      {0, kReplySuccess, 0, 1},    {2047, kReplySuccess, 0, 2048}, {2047, kReplyFailure, 1, 2048},
      {2048, kReplySuccess, 1, 0}, {5000, kReplySuccess, 1, 0},
  };
  for (const Case& c : cases) {
    Message reply;
    std::string text(c.length, 'x');
    SetTextReply(reply, c.asked, text);
    EXPECT_EQ(reply.header.status, c.status) << c.length;
    EXPECT_EQ(reply.header.dataLength, c.dataLength) << c.length;
    if (c.dataLength > 0) {
      EXPECT_EQ(reply.data[c.length], 0) << "terminating NUL";
      // For the empty text the first byte is the NUL itself.
      EXPECT_EQ(reply.data[0], c.length ? 'x' : 0);
    }
  }
  // A null text differs from an empty one: length 0 here, against 1 for the empty row above.
  Message none;
  SetTextReply(none, kReplyFailure, nullptr);
  EXPECT_EQ(none.header.status, 1);
  EXPECT_EQ(none.header.dataLength, 0u);
}

TEST(ReplyBuilders, BinaryLimitIs2048Bytes) {
  // One byte over the limit, so that the oversized call below has real data behind it.
  std::vector<uint8_t> bytes(2049, 0x5A);
  Message fits;
  SetBinaryReply(fits, kReplySuccess, bytes.data(), 2048);
  EXPECT_EQ(fits.header.status, 0);
  EXPECT_EQ(fits.header.dataLength, 2048u);
  EXPECT_EQ(fits.data[2047], 0x5A);
  Message tooBig;
  SetBinaryReply(tooBig, kReplySuccess, bytes.data(), 2049);
  EXPECT_EQ(tooBig.header.status, 1);
  EXPECT_EQ(tooBig.header.dataLength, 0u);
  Message word;
  SetWordReply(word, kReplySuccess, -2);
  ASSERT_EQ(word.header.dataLength, 4u);
  // The low byte comes first: -2 is 0xFFFFFFFE.
  EXPECT_EQ(word.data[0], 0xFE);
  EXPECT_EQ(word.data[3], 0xFF);
}

TEST(ReplyBuilders, CompletedReplyEchoesTheRequest) {
  Message request;
  // Fields that must not be echoed, such as destination 99 and status 5, get values that would
  // show up in the bytes below.
  request.header.destination = 99;
  request.header.source = 0x11223344;
  request.header.clientId.fill(0xEE);
  request.header.packetNumber = 0x01020304;
  request.header.functionCode = 207;
  request.header.status = 5;
  request.header.reserved = 6;
  Message reply;
  // Stale values in the reply, which CompleteReply has to overwrite with zero.
  reply.header.reserved = 77;
  reply.header.clientId.fill(1);
  SetTextReply(reply, kReplyFailure, "ab");
  CompleteReply(request, reply);
  Bytes out;
  ASSERT_TRUE(AppendMessage(reply, out));
  // 44 header bytes, then 3 of data: the length counts the NUL after "ab", and the status is the
  // reply's own 1.
  const std::vector<uint8_t> expected = {
      0x44, 0x33, 0x22, 0x11,                                      // destination = request source
      0xFF, 0xFF, 0xFF, 0xFF,                                      // source -1
      0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // client id zero
      0x04, 0x03, 0x02, 0x01,                                      // packet number
      0xCF, 0x00, 0x00, 0x00,                                      // function code 207
      0x03, 0x00, 0x00, 0x00,                                      // data length
      0x01, 0x00, 0x00, 0x00,                                      // status
      0x00, 0x00, 0x00, 0x00,                                      // reserved
      'a',  'b',  0x00,
  };
  EXPECT_EQ(out, Bytes(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace orvik
