// Group 7: index-based requests, their forwarding and the two composite
// blocks, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"

namespace orvik {
namespace {

using test::Answer;
using test::Bin;
using test::Fail;
using test::Ip;
using test::Nr;
using test::Ok;
using test::Text;
using test::Word;
using Calls = std::vector<std::string>;

// Writes the low byte first whatever the host's byte order: 0x0680 becomes 80 06.
void Put16(Bytes& b, size_t off, uint16_t v) {
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}
// Low byte first as well: 0x1F0 becomes F0 01 00 00.
void Put32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
}
// The terminating NUL is not copied. The target buffer has to be zero-filled beforehand, which
// then supplies both the NUL and the padding.
void PutText(Bytes& b, size_t off, const char* s) { std::memcpy(&b[off], s, std::strlen(s)); }

// Two parallel-ATA controllers. Controller 0: RAID 1 logical drive 0 on
// drives 0 and 1 (channel 0 master and slave), RAID 0 logical drive 1 on
// drive 2 (channel 1 master). Controller 1: drive 3 at channel 0 slave.
class IndexRequestsTest : public ::testing::Test {
 protected:
  // Drives get their numbers in the order they are added, 0 to 3, while the indexed requests use
  // controller * 4 + channel * 2 + device. Both agree for the first three drives, but drive 3 sits
  // at address 1 * 4 + 0 * 2 + 1 = 5, so a mix-up of number and address shows there.
  void SetUp() override {
    ControllerRecord& c0 = w.AddController(kBusParallelAta, 0x0680);
    c0.adapterValue1 = 0xBEEF01;
    c0.adapterValue2 = 7;
    c0.adapterValue3 = 9;
    c0.adapterValue7 = 1;
    c0.adapterValue8 = 2;
    c0.adapterValue9 = 345;
    // Wider than a byte on purpose of the controller block test, which expects just the low byte,
    // 0x02, in the reply.
    c0.pciBusNumber = 0x102;
    c0.pciDeviceNumber = 4;
    c0.pciFunctionNumber = 1;
    // The four channel values all differ, so a block that swaps the channels or the two values of
    // one channel fails the comparison.
    c0.channels.head()->value1 = 0x1F0;
    c0.channels.head()->value2 = 0x3F6;
    c0.channels.head()->next->value1 = 0x170;
    c0.channels.head()->next->value2 = 0x376;
    // c0 is still used after this call, so a record must keep its address when the list grows.
    ControllerRecord& c1 = w.AddController(kBusParallelAta, 0x0680);
    d0 = &w.AddDrive(c0, 0, 0, kDriveOnline);
    d1 = &w.AddDrive(c0, 0, 1, kDriveOnline);
    d2 = &w.AddDrive(c0, 1, 0, kDriveOnline);
    d3 = &w.AddDrive(c1, 0, 1, kDriveReady);
    ld0 = &w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal, {d0, d1});
    ld0->size = 79998976;
    ld0->stripeSize = 64;
    ld0->drivesPerSpan = 2;
    ld1 = &w.AddLogicalDrive(1, kKindRaid0, kLogicalDriveOptimal, {d2});
    // The third figure shows up as a letter in the version text: {1, 5, 2} reads "01.05b".
    w.db.driverVersion = {1, 5, 2};
    d0->text1 = "FW A";
    d0->text2 = "MODEL A";
    d0->text3 = "SER A";
    d1->text2 = "MODEL B";
    d1->text3 = "SER B";
    // Just the two members of logical drive 0 get these values, since theirs are the entries
    // compared byte for byte.
    for (PhysicalDriveRecord* d : {d0, d1}) {
      d->transferMode = 14;
      d->driverFlags = {1, 1, 0};
    }
    d1->state = kDriveRebuilding;
    d1->smartState = 3;
    // One logged error makes index 0 the last valid one for this drive.
    StoreU16(d1->errorLog.data() + kMediaErrorCountOffset, 1);
    // The entry is expected to come back with 0x01 in its first byte, so the top bit of 0x81 must
    // not reach the reply.
    d1->errorLog[17] = 0x81;
  }
  Answer Ask(int32_t code, std::initializer_list<int32_t> words = {}) {
    return w.Ask(w.groups.index, code, words);
  }

  test::HandlerWorld w;
  // These point at records owned by the world above. The fixture is built anew for each test, so
  // changes made through them do not carry over.
  PhysicalDriveRecord *d0, *d1, *d2, *d3;
  LogicalDriveRecord *ld0, *ld1;
};

TEST_F(IndexRequestsTest, AnswersAndForwardsEachCode) {
  w.db.ircdVersion = {3, 0, 0};
  struct Case {
    const char* what;
    int32_t code;
    std::vector<int32_t> words;
    Answer expected;
  } cases[] = {
      {"controller count", IDX_GET_CONTROLLER_COUNT, {}, Word(2)},
      {"no controller 5", IDX_GET_CONTROLLER_INFO, {5}, Ip()},
      {"logical drive count", IDX_GET_LOGICAL_DRIVE_COUNT, {}, Word(2)},
      {"no logical drive at 2", IDX_GET_LOGICAL_DRIVE_INFO, {2}, Ip()},
      {"activity", IDX_GET_LOGICAL_DRIVE_ACTIVITY, {1}, Bin(Bytes(12, 0))},
      {"type text as 211", IDX_GET_CONTROLLER_TYPE_TEXT, {0}, Text("ATA 133")},
      {"type text, target's own rule", IDX_GET_CONTROLLER_TYPE_TEXT, {9}, Ip()},
      {"version text as 213", IDX_GET_CONTROLLER_VERSION_TEXT, {0}, Text("1.2.00000345")},
      {"driver version as 209", IDX_GET_DRIVER_VERSION_TEXT, {}, Text("01.05b")},
      {"ircd version as 212", IDX_GET_IRCD_VERSION_TEXT, {}, Text("3.0")},
      {"mount points as 103", IDX_GET_MOUNT_POINTS, {1}, Ok()},
      {"reserved 1013", IDX_RESERVED_1013, {}, Nr()},
      {"text 1 of address 0", IDX_GET_DRIVE_TEXT1, {0}, Text("FW A")},
      {"media errors of address 1", IDX_GET_DRIVE_MEDIA_ERROR_COUNT, {1}, Word(1)},
      {"smart state, 1 byte", IDX_GET_DRIVE_SMART_STATE, {1}, Bin({3})},
      {"logical drive of address 2", IDX_GET_DRIVE_LOGICAL_DRIVE, {2}, Word(1)},
      {"no drive at address 3", IDX_GET_DRIVE_LOGICAL_DRIVE, {3}, Ip()},
      {"allowed operations as 109", IDX_GET_LOGICAL_DRIVE_ALLOWED_OPERATIONS, {0}, Word(0b1101)},
      {"reserved 1020", IDX_RESERVED_1020, {}, Nr()},
      {"reserved 1021", IDX_RESERVED_1021, {}, Nr()},
      {"reserved 1022", IDX_RESERVED_1022, {}, Nr()},
      {"reserved 1024", IDX_RESERVED_1024, {}, Nr()},
      {"logical drive number", IDX_GET_LOGICAL_DRIVE_NUMBER, {1}, Word(1)},
      {"negative position", IDX_GET_LOGICAL_DRIVE_NUMBER, {-2}, Ip()},
      {"address 5: controller 1, channel 0, device 1", IDX_GET_DRIVE_NUMBER, {5}, Word(3)},
      {"address 4: nothing there", IDX_GET_DRIVE_NUMBER, {4}, Ip()},
      {"no address", IDX_GET_DRIVE_NUMBER, {}, Ip()},
  };
  // All cases share one world, so the table holds no start or stop request; these would change
  // what later rows see.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Message request = test::Request(c.code);
    // A negative word is stored as its two's complement: position -2 goes out as 0xFFFFFFFE and
    // has to be refused as out of range.
    for (size_t i = 0; i < c.words.size(); ++i) StoreU32(request.data.data() + 4 * i, c.words[i]);
    // The length tells a missing parameter from a zero one. Address 0 is a valid drive, yet the
    // request without an address must be refused.
    request.header.dataLength = uint32_t(4 * c.words.size());
    EXPECT_EQ(w.Ask(w.groups.index, request), c.expected);
  }
}

// Word 1 is the drive address and word 2 the error index. Forwarding replaces the first alone, so
// index 0 finds the one logged error, index 1 lies past the count, and a request without word 2
// stays too short for the target.
TEST_F(IndexRequestsTest, MediaErrorEntryTakesTheIndexFromTheIncomingRequest) {
  Bytes entry(13, 0);
  entry[0] = 0x01;
  EXPECT_EQ(Ask(IDX_GET_DRIVE_MEDIA_ERROR, {1, 0}), Bin(entry));
  EXPECT_EQ(Ask(IDX_GET_DRIVE_MEDIA_ERROR, {1, 1}), Ip());
  EXPECT_EQ(Ask(IDX_GET_DRIVE_MEDIA_ERROR, {1}), Ip());
}

TEST_F(IndexRequestsTest, SerialAtaAddressesDifferFromTheIndexedOnes) {
  // The bus type changes the address that group 2 reports, but not how the indexed requests read
  // one.
  w.db.controllerList.head()->busType = kBusSerialAta;
  // The slave on channel 0 of controller 0 reports 4 ...
  EXPECT_EQ(w.Ask(w.groups.physicalDrives, GET_DRIVE_ADDRESS, {1}), Word(4));
  // ... while address 4 means controller 1, channel 0, device 0 here.
  EXPECT_EQ(Ask(IDX_GET_DRIVE_NUMBER, {4}), Ip());
  // Address 1 still means channel 0, device 1, although the controller is now a serial one.
  EXPECT_EQ(Ask(IDX_GET_DRIVE_NUMBER, {1}), Word(1));
}

// The driver calls are compared as well as the replies, which shows that a forwarded request went
// through the target's own rules and not straight to the driver.
TEST_F(IndexRequestsTest, StartsForwardToTheNumberedRequests) {
  ld0->state = kLogicalDriveDegraded;
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(IDX_START_REBUILD, {0}), Ok()); }),
            Calls{"StartRebuild"});
  // RAID 0: the check is refused without a driver call.
  EXPECT_TRUE(
      w.CallsDuring([&] { EXPECT_EQ(Ask(IDX_START_CONSISTENCY_CHECK, {1}), Fail()); }).empty());
  // The lookup of this group refuses the position, so nothing is forwarded.
  EXPECT_EQ(Ask(IDX_START_CONSISTENCY_CHECK, {7}), Ip());
}

TEST_F(IndexRequestsTest, StopOperationPrefersTheRebuild) {
  EXPECT_TRUE(w.CallsDuring([&] { EXPECT_EQ(Ask(IDX_STOP_OPERATION, {0}), Fail()); }).empty());
  ld0->rebuildRunning = 1;
  // Both flags are set once and the same request is sent twice. The first answer must clear the
  // rebuild flag alone, or the second could not reach the check.
  ld0->checkRunning = 1;
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(IDX_STOP_OPERATION, {0}), Ok()); }),
            Calls{"StopRebuild"});
  EXPECT_EQ(w.CallsDuring([&] { EXPECT_EQ(Ask(IDX_STOP_OPERATION, {0}), Ok()); }),
            Calls{"StopConsistencyCheck"});
  ld0->checkRunning = 1;
  w.backend->results["StopConsistencyCheck"] = -1;
  EXPECT_EQ(Ask(IDX_STOP_OPERATION, {0}), Fail());
  // The failed stop has to leave the check flag set. It is the third 32-bit word of the activity
  // reply, hence the 1 at byte 8.
  EXPECT_EQ(Ask(IDX_GET_LOGICAL_DRIVE_ACTIVITY, {0}), Bin({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(IndexRequestsTest, ControllerBlock) {
  // Bytes 39 to 46 are never filled in below, so they are expected to be zero.
  Bytes expected(47, 0);
  Put16(expected, 0, 0);
  Put32(expected, 2, 0x1F0);
  Put32(expected, 6, 0x3F6);
  Put32(expected, 10, 0x170);
  Put32(expected, 14, 0x376);
  Put32(expected, 18, 0xBEEF01);
  Put16(expected, 22, 7);
  Put16(expected, 24, 1);
  Put16(expected, 26, 2);
  Put32(expected, 28, 345);
  // adapterValue3 comes after the values 7, 8 and 9, not next to adapterValue2.
  Put16(expected, 32, 9);
  Put16(expected, 34, 0x0680);
  expected[36] = 0x02;  // low byte of the bus number
  expected[37] = 4;
  expected[38] = 1;
  EXPECT_EQ(Ask(IDX_GET_CONTROLLER_INFO, {0}), Bin(expected));
}

TEST_F(IndexRequestsTest, LogicalDriveBlockOfATwoDriveMirror) {
  ld0->rebuildRunning = 1;
  // The size is fixed at 38 bytes of header and four entries of 155 bytes: 38 + 4 * 155 = 658.
  // With two members the last 310 bytes stay zero.
  Bytes expected(658, 0);
  expected[0] = 1;
  expected[1] = 5;
  Put32(expected, 2, 79998976);
  Put32(expected, 6, kKindRaid1);
  Put32(expected, 10, 0);  // no stripe figure for RAID 1
  Put32(expected, 14, 2);
  Put32(expected, 18, 2);
  Put32(expected, 22, 79998976);
  Put32(expected, 26, 3);  // a rebuild runs
  Put32(expected, 34, 0);
  const struct {
    uint8_t address;
    const char* model;
    const char* serial;
    uint32_t state;
  } drives[] = {{0x00, "MODEL A", "SER A", kDriveOnline}, {0x01, "MODEL B", "SER B", 14}};
  for (size_t i = 0; i < 2; ++i) {
    // Entry 0 starts at byte 38, entry 1 at 193. Within an entry the model has 81 bytes from
    // offset 2 and the serial number 41 bytes from offset 83, each with room for a NUL.
    const size_t e = 38 + 155 * i;
    expected[e + 0] = drives[i].address;
    expected[e + 1] = 0;
    PutText(expected, e + 2, drives[i].model);
    PutText(expected, e + 83, drives[i].serial);
    Put32(expected, e + 124, 14);
    Put32(expected, e + 128, drives[i].state);
    Put32(expected, e + 132, 80000000);
    expected[e + 136] = 1;
    expected[e + 137] = 1;
    expected[e + 138] = 0;
    // Both members sit on channel 0, so both entries carry the values of the first channel.
    Put32(expected, e + 139, 0x1F0);
    Put32(expected, e + 143, 0x3F6);
    Put32(expected, e + 147, 0xBEEF01);
    Put32(expected, e + 151, 7);
  }
  EXPECT_EQ(Ask(IDX_GET_LOGICAL_DRIVE_INFO, {0}), Bin(expected));

  ld0->rebuildRunning = 0;
  ld0->checkRunning = 1;
  // The operation byte goes from 3 for a rebuild to 4 for a check. Using at() makes a reply that
  // is too short fail instead of being read past its end.
  EXPECT_EQ(Ask(IDX_GET_LOGICAL_DRIVE_INFO, {0}).data.at(26), 4);
}

}  // namespace
}  // namespace orvik
