// Error log, bad-block log, SMART and the controller event log.
#include "driver/shared/wire/drive_logs.h"

#include <gtest/gtest.h>

#include "driver/shared/wire/event_log_commands.h"
#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::command_wire {
namespace {

using testing::Put;
using testing::Zeros;

// Golden offsets are written as 4 plus the log offset, which ties each payload byte to the index
// checked in the decoded log.
TEST(Mp133ErrorLogTest, LogSitsAtPayloadOffsetFour) {
  Bytes request = Zeros(515);
  Put(request, 0, {0x02, 0, 0, 0});
  EXPECT_EQ(EncodeErrorLogRequest(2), request);
  EXPECT_EQ(DecodeErrorLogRequest(request), 2u);

  Bytes reply = Zeros(515);
  Put(reply, 0, {0x02, 0, 0, 0});
  Put(reply, 4 + 11, {0x03, 0x00});  // media error count
  Put(reply, 4 + 17, {0x81, 0x22});  // first media error entry
  // 514 - 4 = 510, and 514 is the final index of the reply.
  Put(reply, 514, {0x77});           // log byte 510, the last that travels
  auto log = DecodeErrorLogReply(reply);
  ASSERT_TRUE(log);
  EXPECT_EQ(MediaErrorCount(*log), 3);
  EXPECT_EQ((*log)[17], 0x81);
  EXPECT_EQ((*log)[510], 0x77);
  EXPECT_EQ((*log)[511], 0);

  ErrorLog withLast = *log;
  // This log differs from the decoded one in byte 511 alone, so encoding it must give the same
  // reply as before.
  withLast[511] = 0x99;  // does not fit the 515-byte reply
  EXPECT_EQ(EncodeErrorLogReply(2, withLast), reply);
  // The last media error entry still fits whole.
  EXPECT_LE(kMediaErrorEntryOffset + kMediaErrorEntrySize * kMaxMediaErrorEntries, 515u - 4u);

  ErrorLog counted{};
  // Two different non-zero bytes show the byte order: 0x02 lands at 11 and 0x01 at 12.
  SetMediaErrorCount(counted, 0x0102);
  EXPECT_EQ(counted[11], 0x02);
  EXPECT_EQ(counted[12], 0x01);
  EXPECT_FALSE(DecodeErrorLogReply(Zeros(514)));
  EXPECT_FALSE(DecodeErrorLogRequest(Zeros(514)));
}

TEST(Mp133BadBlockLogTest, CountAndSectors) {
  Bytes request = Zeros(2068);
  Put(request, 0, {0x03, 0, 0, 0});
  EXPECT_EQ(EncodeBadBlockLogRequest(3), request);
  EXPECT_EQ(DecodeBadBlockLogRequest(request), 3u);

  Bytes reply = Zeros(2068);
  Put(reply, 0, {0x03, 0, 0, 0});
  Put(reply, 26, {0x02, 0x00});
  // 0x2710 is 10000, stored low byte first.
  Put(reply, 36, {0x10, 0x27, 0x00, 0x00});
  // An all-ones sector number is ordinary data: it comes back unchanged and doesn't end the list.
  Put(reply, 40, {0xFF, 0xFF, 0xFF, 0xFF});
  auto sectors = DecodeBadBlockLogReply(reply);
  ASSERT_TRUE(sectors);
  EXPECT_EQ(*sectors, (std::vector<uint32_t>{10000, 0xFFFFFFFF}));
  EXPECT_EQ(EncodeBadBlockLogReply(3, *sectors), reply);

  Bytes empty = Zeros(2068);
  // A zero count gives an empty vector inside the optional, which callers can tell apart from the
  // nullopt of a short reply.
  EXPECT_EQ(DecodeBadBlockLogReply(empty), std::vector<uint32_t>{});
  EXPECT_FALSE(DecodeBadBlockLogReply(Zeros(2067)));
}

TEST(Mp133BadBlockLogTest, CountAboveWhatFitsIsLimited) {
  Bytes reply = Zeros(2068);
  // 0x0258 claims 92 entries more than the payload can hold.
  Put(reply, 26, {0x58, 0x02});  // 600
  // 2064 is the slot of entry 507. Finding its value at the back of the result shows that the cap
  // keeps the last entry that fits.
  Put(reply, 2064, {0x44, 0x33, 0x22, 0x11});
  auto sectors = DecodeBadBlockLogReply(reply);
  ASSERT_TRUE(sectors);
  ASSERT_EQ(sectors->size(), 508u);
  EXPECT_EQ(sectors->back(), 0x11223344u);

  std::vector<uint32_t> many(600, 9);
  Bytes out = EncodeBadBlockLogReply(0, many);
  ASSERT_EQ(out.size(), 2068u);
  // 0x01FC is 508: the header count must be the number of sectors stored, not the 600 passed in.
  EXPECT_EQ(out[26], 0xFC);  // 508
  EXPECT_EQ(out[27], 0x01);
}

TEST(Mp133SmartTest, RequestCarriesDriveNumberAndFeature) {
  Bytes golden = Zeros(520);
  // The two words are adjacent, drive number at 0 and feature at 4; the remaining 512 bytes stay
  // zero.
  Put(golden, 0, {0x01, 0, 0, 0, 0xDA, 0, 0, 0});
  EXPECT_EQ(EncodeSmartRequest({1, kSmartReturnStatus}), golden);
  EXPECT_EQ(DecodeSmartRequest(golden), (SmartRequest{1, 0xDA}));
  EXPECT_FALSE(DecodeSmartRequest(Zeros(519)));
}

TEST(Mp133EventLogTest, StatusCountersAndEntries) {
  // Three 4-byte words and a single trailing byte make 13 bytes, which is why 12 are refused
  // below.
  const Bytes status = {0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x03, 0, 0, 0, 0x01};
  auto s = DecodeEventLogStatus(status);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (EventLogStatus{1, {2, 3}, 1}));
  EXPECT_EQ(EncodeEventLogStatus(*s), status);
  EXPECT_FALSE(DecodeEventLogStatus(Zeros(12)));

  // Bytes 0x28, 0x01 read as 0x128, and the second word is zero in both directions.
  const Bytes info = {0x28, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(DecodeEventLogInfo(info), EventLogInfo{0x128});
  EXPECT_EQ(EncodeEventLogInfo({0x128}), info);
  EXPECT_FALSE(DecodeEventLogInfo(Zeros(7)));

  Bytes request = Zeros(20);
  Put(request, 0, {0x05, 0, 0, 0});
  EXPECT_EQ(EncodeEventEntryRequest(5), request);
  EXPECT_EQ(DecodeEventEntryRequest(request), 5u);
  EXPECT_FALSE(DecodeEventEntryRequest(Zeros(19)));

  Bytes reply = Zeros(20);
  Put(reply, 0, {0x05, 0, 0, 0});
  // The 16-byte entry follows the echoed number at 0. Its first four bytes are 0xFFFFFFFE, which
  // must read as the signed sequence -2, and entry index 4 is payload byte 8.
  Put(reply, 4,
      {0xFE, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x11, 0x22, 0x33, 0x44, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF});
  auto e = DecodeEventEntryReply(reply);
  ASSERT_TRUE(e);
  EXPECT_EQ(EventSequence(*e), -2);
  EXPECT_EQ((*e)[4], 0x07);
  EXPECT_EQ((*e)[15], 0x0F);
  EXPECT_EQ(EncodeEventEntryReply(5, *e), reply);
  EXPECT_FALSE(DecodeEventEntryReply(Zeros(19)));
}

}  // namespace
}  // namespace orvik::command_wire
