// The configuration-editing requests as clients see them: the image of the
// database, the request forms of the proposals, and the order of the
// length and version checks.
#include "handlers/configuration_requests.h"

#include <gtest/gtest.h>

#include <cstring>

#include "handlers/configuration_image.h"
#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

using test::Answer;
using test::Bin;
using test::Fail;
using test::Ip;
using test::RawRequest;
using test::V3;

// Requests go through the logical drive group, which carries these rows. AskRaw sends a byte block
// as the payload, for requests that are not a list of 32-bit words.
class ConfigurationRequestsTest : public ::testing::Test {
 protected:
  Answer Ask(int32_t code, std::initializer_list<int32_t> words = {}) {
    return w.Ask(w.groups.logicalDrives, code, words);
  }
  Answer AskRaw(int32_t code, const Bytes& data) {
    return w.Ask(w.groups.logicalDrives, RawRequest(code, data));
  }
  test::HandlerWorld w;
};

// Writes the expected entry of a RAID 1 on drive codes 0 and 4. The buffer must already be zero,
// because the path is copied without its terminator and the tail of the entry is not touched.
void PutEntryHeader(Bytes& b, size_t at, uint32_t number, uint32_t start, uint32_t size,
                    const char* path) {
  StoreU16(&b[at], 783);
  b[at + 2] = 1;
  StoreU32(&b[at + 3], number);
  StoreU32(&b[at + 7], 2);  // RAID 1
  StoreU32(&b[at + 11], 0);
  StoreU32(&b[at + 15], start);
  StoreU32(&b[at + 19], size);
  StoreU32(&b[at + 23], 64);
  StoreU32(&b[at + 27], 2);
  const uint8_t codes[8] = {0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(&b[at + 31], codes, 8);
  std::memcpy(&b[at + 39], path, std::strlen(path));
  b[at + 71] = 0;
  // A single mirror has no second span, so its number is 0xFF, as are its four drive codes.
  b[at + 72] = 0xFF;
}

// Two logical drives on one RAID 1 span of a serial-ATA controller: the
// channel 0 slave travels as code 4, the hot spare on channel 1 as 2.
TEST_F(ConfigurationRequestsTest, ImageOfTwoLogicalDrivesOnOneMirror) {
  ControllerRecord& c = w.AddController(kBusSerialAta, 0x24DF);
  PhysicalDriveRecord& master = w.AddDrive(c, 0, 0, kDriveOnline);
  PhysicalDriveRecord& slave = w.AddDrive(c, 0, 1, kDriveOnline);
  w.AddDrive(c, 1, 0, kDriveHotSpare);
  w.AddDrive(c, 1, 1, kDriveReady);
  LogicalDriveRecord& ld0 = w.AddLogicalDrive(0, kKindRaid1, 0, {&master, &slave});
  LogicalDriveRecord& ld1 = w.AddLogicalDrive(1, kKindRaid1, 0, {&master, &slave});
  // The records say one drive per span, yet the expected entries say 2: for this mirror the image
  // does not simply repeat the record's value.
  for (LogicalDriveRecord* ld : {&ld0, &ld1}) {
    ld->stripeSize = 64;
    ld->drivesPerSpan = 1;
  }
  ld0.size = 40960000;
  ld1.size = 20480000;
  ld0.SetDevicePath("/dev/sda");
  ld1.SetDevicePath("/dev/sdb");
  SpanRecord& span = w.AddSpan(0, {&master, &slave}, {&ld0});
  // The start belongs to the link between span and logical drive. The first drive takes 40960000
  // KiB, which is 81920000 sectors of 512 bytes, so the second begins right behind it.
  w.db.LinkSpanToLogicalDrive(span, ld1)->start = 81920000;
  w.db.LinkLogicalDriveToSpan(ld1, span);

  Bytes want(842, 0);
  StoreU16(&want[0], 809);
  want[2] = 1;
  want[3] = 2;
  PutEntryHeader(want, 4, 0, 0, 40960000, "/dev/sda");
  PutEntryHeader(want, 105, 1, 81920000, 20480000, "/dev/sdb");
  // One hot spare is counted, and the ready drive on the same channel appears nowhere in the
  // image.
  want[812] = 1;
  want[813] = 2;
  EXPECT_EQ(Ask(GET_CONFIGURATION), Bin(want));

  w.db.ircdVersion.majorVersion = 2;
  EXPECT_EQ(Ask(GET_CONFIGURATION), V3());
}

TEST_F(ConfigurationRequestsTest, ProposalRequestNeeds888BytesAfterTheVersion) {
  ControllerRecord& c = w.AddController();
  w.AddDrive(c, 0, 0, kDriveReady, 83886080);
  w.AddDrive(c, 0, 1, kDriveReady, 83886080);
  Bytes request(888, 0);
  request[845] = 1;
  const uint8_t group[4] = {0, 1, 0xFF, 0xFF};
  std::memcpy(&request[846], group, 4);

  const Answer list = AskRaw(PROPOSE_LOGICAL_DRIVES, request);
  ASSERT_EQ(list.status, 0);
  ASSERT_EQ(list.data.size(), 1650u);
  // Two ready drives yield two proposals, RAID 0 first and RAID 1 second. The kind is at byte 7 of
  // an entry, and the second entry starts 101 bytes after the first.
  EXPECT_EQ(list.data[3], 2);
  EXPECT_EQ(LoadU32(&list.data[4 + 7]), kKindRaid0);
  EXPECT_EQ(LoadU32(&list.data[4 + 101 + 7]), kKindRaid1);

  // One byte short of 888 is an invalid parameter, but the same short request below IRCD 3 gets
  // the version answer, which shows that the version is checked first.
  const Bytes shorter(request.begin(), request.end() - 1);
  EXPECT_EQ(AskRaw(PROPOSE_LOGICAL_DRIVES, shorter), Ip());
  request[846] = 0xFF;  // no drive chosen
  EXPECT_EQ(AskRaw(PROPOSE_LOGICAL_DRIVES, request), Fail());
  w.db.ircdVersion.majorVersion = 2;
  EXPECT_EQ(AskRaw(PROPOSE_LOGICAL_DRIVES, shorter), V3());
}

TEST_F(ConfigurationRequestsTest, ProposalFromReadyDrivesIsOneImageEntry) {
  ControllerRecord& c = w.AddController();
  w.AddDrive(c, 0, 0, kDriveOnline);
  // A drive that is online cannot be proposed, so there is nothing to build from yet.
  EXPECT_EQ(Ask(PROPOSE_FROM_READY_DRIVES), Fail());

  w.AddDrive(c, 1, 0, kDriveReady, 83886080);
  w.AddDrive(c, 1, 1, kDriveReady, 83886080);
  const Answer image = Ask(PROPOSE_FROM_READY_DRIVES);
  ASSERT_EQ(image.status, 0);
  ASSERT_EQ(image.data.size(), 842u);
  Bytes want(842, 0);
  // Only the entry count is set in the header; tag and version are expected to be 0 here.
  want[3] = 1;
  StoreU32(&want[4 + 7], kKindRaid0);
  // The striped pair offers both drives' space, 167772160 in all. The RAID 1 alternative is not in
  // the reply, since it has room for the first proposal only.
  StoreU32(&want[4 + 19], 2 * 83886080u);
  StoreU32(&want[4 + 23], 4096);
  StoreU32(&want[4 + 27], 2);
  // The ready drives are on channel 1, so their codes are 2 and 3; the online drive on channel 0
  // is left out.
  const uint8_t codes[8] = {2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(&want[4 + 31], codes, 8);
  want[4 + 71] = 0;
  want[4 + 72] = 0xFF;
  EXPECT_EQ(image, Bin(want));

  w.db.ircdVersion.majorVersion = 2;
  EXPECT_EQ(Ask(PROPOSE_FROM_READY_DRIVES), V3());
}

TEST_F(ConfigurationRequestsTest, ApplyChecksLengthBeforeVersionAndDeleteTheReverse) {
  w.db.ircdVersion.majorVersion = 2;
  // The request needs the 842-byte image and a 4-byte add flag, so 845 bytes fail on length and
  // 846 get as far as the version check.
  EXPECT_EQ(AskRaw(APPLY_CONFIGURATION, Bytes(845, 0)), Ip());
  EXPECT_EQ(AskRaw(APPLY_CONFIGURATION, Bytes(846, 0)), V3());
  // The parameter is missing here as well, but below IRCD 3 the version answer comes first; the
  // missing parameter is reported only once the version is 3.
  EXPECT_EQ(Ask(DELETE_LOGICAL_DRIVE), V3());
  w.db.ircdVersion.majorVersion = 3;
  EXPECT_EQ(Ask(DELETE_LOGICAL_DRIVE), Ip());
  EXPECT_EQ(Ask(DELETE_LOGICAL_DRIVE, {0}), Fail());  // no such logical drive
}

}  // namespace
}  // namespace orvik
