// The driver's side of every MP133 layout, checked on request buffers built
// by hand and replies read at literal offsets (character-device form: reply
// header at 42, payload at 62; pass-through: header at 8, payload at 28).
#include <gtest/gtest.h>

#include <cstring>

#include "sim/testing/sim_test_util.h"

namespace orvik::sim::testing {
namespace {

// Takes at most width bytes, so a text field filled to its end without a NUL still reads
// correctly. The caller must make sure that off + width lies inside the buffer, since nothing here
// checks it.
std::string TextAt(const Bytes& b, size_t off, size_t width) {
  const char* p = reinterpret_cast<const char*>(b.data() + off);
  return std::string(p, strnlen(p, width));
}

// Each test gets a newly built f, so drives, logs and flags changed by one test don't reach the
// next. f answers the character-device form; tests of the pass-through form build a second fixture
// from scsi_route.json.
class Mp133RequestsTest : public ::testing::Test {
 protected:
  SimFixture f;
};

TEST_F(Mp133RequestsTest, IdentifyAndVersionInBothForms) {
  Bytes id = CharRequest(1, 0, 10);
  ASSERT_EQ(f.Char(id), 0);
  // The seven letters fill bytes 62 to 68, so byte 69 must be the terminating NUL.
  EXPECT_EQ(TextAt(id, 62, 10), "OKTRAID");
  EXPECT_EQ(id[69], 0);
  EXPECT_EQ(Get32(id, 42), 20u);  // reply header replaces the request's
  // Within the 20-byte reply header, the command code is at +8, the result word at +12 and the
  // payload length at +16. That gives 50, 54 and 58 here, and 16, 20 and 24 in pass-through form.
  EXPECT_EQ(Get32(id, 50), 1u);
  EXPECT_EQ(Get32(id, 58), 10u);

  SimFixture scsi("scsi_route.json");
  int disk = scsi.Open("/dev/sda");
  ASSERT_GE(disk, 0);
  Bytes version = PassRequest(2, 2579);
  ASSERT_EQ(scsi.Ioctl(version, 1, disk), 0);
  EXPECT_EQ(Get32(version, 8), 20u);
  EXPECT_EQ(Get32(version, 16), 2u);
  EXPECT_EQ(Get32(version, 24), 2579u);
  EXPECT_EQ(version[28 + 1], '3');  // generation digit
}

TEST_F(Mp133RequestsTest, AdapterListAndDriverIdentity) {
  // A 4-byte count comes first, so entry 0 starts at 62 + 4 = 66.
  Bytes list = CharRequest(18, 0, 160);
  ASSERT_EQ(f.Char(list), 0);
  EXPECT_EQ(Get32(list, 62), 1u);            // count
  EXPECT_EQ(Get16(list, 66 + 0), 0u);        // controller number
  EXPECT_EQ(Get16(list, 66 + 34), 0x24DFu);  // PCI device id
  EXPECT_EQ(list[66 + 36], 0);               // bus
  EXPECT_EQ(list[66 + 37], 31);              // device
  EXPECT_EQ(list[66 + 38], 2);               // function
  EXPECT_EQ(list[62 + 41], 31);              // controller type byte

  Bytes version = CharRequest(21, 0, 8);
  ASSERT_EQ(f.Char(version), 0);
  EXPECT_EQ(Get16(version, 62), 1u);
  EXPECT_EQ(Get16(version, 64), 5u);
  EXPECT_EQ(Get32(version, 66), 2u);

  Bytes info = CharRequest(101, 0, 8);
  ASSERT_EQ(f.Char(info), 0);
  EXPECT_EQ(Get16(info, 62), 2u);
  EXPECT_EQ(Get16(info, 64), 1u);
  EXPECT_EQ(Get32(info, 66), 1u);  // event log present

  Bytes features = CharRequest(57, 0, 36);
  ASSERT_EQ(f.Char(features), 0);
  // Only bit 0x08 is tested, so other feature bits may change without breaking this check.
  EXPECT_EQ(Get32(features, 62) & 0x08, 0x08u);  // bad-block logs
  EXPECT_EQ(Get16(features, 66), 1u);
}

TEST_F(Mp133RequestsTest, DriveTableEntriesByPosition) {
  // The reply is one count byte plus four entries of 154 bytes: 1 + 4 * 154 = 617. Entry 3 starts
  // at 62 + 1 + 462 = 525 and ends at 679, exactly the end of the buffer.
  Bytes t = CharRequest(15, 0, 617);
  ASSERT_EQ(f.Char(t), 0);
  EXPECT_EQ(t[62], 4);
  struct Row {
    int position;
    uint32_t state;
  } rows[] = {{0, 0}, {1, 0}, {2, 13}, {3, 255}};
  for (const Row& r : rows) {
    size_t e = 62 + 1 + 154 * size_t(r.position);
    SCOPED_TRACE(r.position);
    EXPECT_EQ(Get32(t, e + 0), uint32_t(r.position));
    EXPECT_EQ(TextAt(t, e + 4, 81), "QUORBYTE QD080S");
    // The serial carries the position, so position 1 must read "Y210H7KE". An entry written into
    // the wrong slot would show up here.
    EXPECT_EQ(TextAt(t, e + 85, 41), "Y2" + std::to_string(r.position) + "0H7KE");
    EXPECT_EQ(TextAt(t, e + 126, 11), "QD1.05");
    EXPECT_EQ(Get32(t, e + 137), 14u);
    EXPECT_EQ(Get32(t, e + 141), r.state);
    EXPECT_EQ(Get32(t, e + 145), 160000000u);  // sectors
    EXPECT_EQ(t[e + 149], 1);
    EXPECT_EQ(t[e + 150], 1);
  }
  f.Run({"remove-drive", "0", "3"});
  // Replies overwrite the request in the same buffer, so a second query needs a newly built
  // request. The removed drive keeps its slot in the table; only the bytes at +149 and +150 drop
  // to 0.
  ASSERT_EQ(f.Char(t = CharRequest(15, 0, 617)), 0);
  EXPECT_EQ(t[62 + 1 + 154 * 3 + 149], 0);
  EXPECT_EQ(t[62 + 1 + 154 * 3 + 150], 0);
}

TEST_F(Mp133RequestsTest, AdapterStatusWords) {
  SimFixture scsi("scsi_route.json");
  int disk = scsi.Open("/dev/sda");
  // Adding a bad block is what raises flag 0x10, checked at the end of this test. The drive's own
  // state word stays 0.
  scsi.Run({"bad-blocks", "0", "1", "7"});
  Bytes s = PassRequest(14, 118);
  ASSERT_EQ(scsi.Ioctl(s, 1, disk), 0);
  const size_t p = 28;
  EXPECT_EQ(Get32(s, p + 2), 0u);  // LD 0 optimal
  uint32_t states[] = {0, 0, 13, 255};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Get32(s, p + 34 + 4 * size_t(i)), states[i]);
  EXPECT_EQ(Get32(s, p + 66), 0u);  // no activity
  // One bit per drive position: 0x0F means that positions 0 to 3 are present, including those with
  // states 13 and 255.
  EXPECT_EQ(s[p + 98], 0x0F);       // presence bits
  EXPECT_EQ(Get32(s, p + 99) & 0x10, 0x10u);
}

TEST_F(Mp133RequestsTest, ConfigSectorAsRead) {
  Bytes req(516, 0);
  // 516 is 0x0204, stored low byte first. The upper half of the same word is a sub-code, left at 0
  // here.
  req[0] = 0x04;  // u16 516
  req[1] = 0x02;
  Bytes r = CharRequest(125, 516, 516, req);
  ASSERT_EQ(f.Char(r), 0);
  // The reply repeats a 4-byte prefix before the 512-byte sector, which makes up the 516 bytes.
  const size_t s = 62 + 4;
  EXPECT_EQ(std::memcmp(r.data() + s, "$_IDE$\0", 7), 0);
  EXPECT_EQ(r[s + 7], '3');
  EXPECT_EQ(r[s + 8], '0');
  EXPECT_EQ(r[s + 9], 1);
  const size_t e = s + 16;
  EXPECT_EQ(Get16(r, e + 0), 16u);  // 64 KiB stripe / 4
  EXPECT_EQ(r[e + 2], 1);           // mirroring
  EXPECT_EQ(r[e + 3], 0);           // state
  EXPECT_EQ(r[e + 4], 2);
  EXPECT_EQ(r[e + 5], 1);
  EXPECT_EQ(Get32(r, e + 16), 159997952u);
  EXPECT_EQ(Get32(r, e + 22), 0u);
  EXPECT_EQ(r[e + 28], 0);
  EXPECT_EQ(r[e + 29], 1);
  EXPECT_EQ(r[e + 30], 0xFF);
  // These are the drive table's states 0, 0, 13 and 255, each cut to one byte.
  uint8_t use[] = {0, 0, 13, 0xFF};
  for (int p = 0; p < 4; ++p) EXPECT_EQ(r[s + 406 + 8 * size_t(p)], use[p]);
}

TEST_F(Mp133RequestsTest, EventEntryTravelsAs15InCharFormAnd105InPassThrough) {
  // Code 15 also reads the drive table. The lengths tell the two apart: 0 in and 617 out for the
  // table, 20 and 20 for an event entry.
  Bytes entry = CharRequest(15, 20, 20, U32s({1}));
  ASSERT_EQ(f.Char(entry), 0);
  EXPECT_EQ(Get32(entry, 50), 15u);
  // Entries are indexed from 0 while sequence numbers start at 1 in this log, so entry 1 carries 2
  // and entry 2 carries 3.
  EXPECT_EQ(Get32(entry, 62 + 4), 2u);  // sequence number of entry 1
  EXPECT_EQ(entry[62 + 8], 3);

  Bytes wrongCode = CharRequest(105, 20, 20, U32s({1}));
  int error = 0;
  EXPECT_EQ(f.Char(wrongCode, &error), -1);
  EXPECT_EQ(error, EINVAL);

  SimFixture scsi("scsi_route.json");
  int disk = scsi.Open("/dev/sda");
  Bytes pass = PassRequest(105, 20, U32s({2}));
  ASSERT_EQ(scsi.Ioctl(pass, 1, disk), 0);
  EXPECT_EQ(Get32(pass, 28 + 4), 3u);
  // The log starts with three entries, 0 to 2, so index 3 is one past the end and the ioctl fails.
  Bytes past = PassRequest(105, 20, U32s({3}));
  EXPECT_EQ(scsi.Ioctl(past, 1, disk), -1);
}

TEST_F(Mp133RequestsTest, EventLogCountersStatusResetAndClear) {
  auto count = [&] {
    Bytes info = CharRequest(103, 0, 8);
    EXPECT_EQ(f.Char(info), 0);
    return Get16(info, 62);
  };
  EXPECT_EQ(count(), 3u);
  f.Run({"controller-event", "0", "0400000009000000aabbccdd00000000"});
  EXPECT_EQ(count(), 4u);
  Bytes status = CharRequest(102, 0, 13);
  ASSERT_EQ(f.Char(status), 0);
  EXPECT_EQ(status[62 + 12], 1);  // new events
  ASSERT_EQ(f.Char(status = CharRequest(102, 0, 13)), 0);
  EXPECT_EQ(status[62 + 12], 0);  // read once, acknowledged

  Bytes clear = CharRequest(107, 0, 0);  // header only
  // Even with no payload the buffer is 63 bytes, one more than the 62 bytes before the payload.
  ASSERT_EQ(clear.size(), 63u);
  ASSERT_EQ(f.Char(clear), 0);
  EXPECT_EQ(count(), 0u);

  // The log was just cleared, so without this new event a count of 0 after the reset would prove
  // nothing.
  f.Run({"controller-event", "0", "0500000009000000aabbccdd00000000"});
  Bytes reset = CharRequest(104, 0, 0);
  ASSERT_EQ(f.Char(reset), 0);
  EXPECT_EQ(count(), 0u);

  SimFixture scsi("scsi_route.json");
  int disk = scsi.Open("/dev/sda");
  // In pass-through form the reset must carry 16 payload bytes; the same code with none is
  // refused, though the character-device form takes it.
  Bytes passReset = PassRequest(104, 16, Bytes(16, 0));
  EXPECT_EQ(scsi.Ioctl(passReset, 1, disk), 0);
  Bytes noPayload = PassRequest(104, 0);
  EXPECT_EQ(scsi.Ioctl(noPayload, 1, disk), -1);
}

TEST_F(Mp133RequestsTest, SmartAnswersInResultWordByDriveNumber) {
  // Serial ATA numbering: positions 0, 2, 1, 3 are drives 0, 1, 2, 3.
  f.Run({"smart", "0", "2", "threshold"});
  auto status = [&](uint32_t number) {
    Bytes r = CharRequest(22, 520, 520, U32s({number, 0xDA}));
    EXPECT_EQ(f.Char(r), 0);
    return Get32(r, 54);
  };
  EXPECT_EQ(status(1), 7u);
  EXPECT_EQ(status(2), 8u);
  // After sub-command 0xD9 for drive 1, its status reads 0 although the threshold condition was
  // never withdrawn.
  Bytes off = CharRequest(22, 520, 520, U32s({1, 0xD9}));
  ASSERT_EQ(f.Char(off), 0);
  EXPECT_EQ(status(1), 0u);

  SimFixture scsi("scsi_route.json");
  int disk = scsi.Open("/dev/sda");
  scsi.Run({"smart", "0", "0", "threshold"});
  Bytes pass = PassRequest(22, 520, U32s({0, 0xDA}));
  ASSERT_EQ(scsi.Ioctl(pass, 1, disk), 0);
  EXPECT_EQ(Get32(pass, 20), 7u);
}

TEST_F(Mp133RequestsTest, ErrorLogGrowsRaisesFlagAndReadClearsIt) {
  f.Run({"media-errors", "0", "1", "3"});
  // Reads drive 1's word in the status array at +50. Asking for the status doesn't clear it; only
  // reading the error log with code 4 does.
  auto newErrors = [&] {
    Bytes s = CharRequest(14, 0, 118);
    EXPECT_EQ(f.Char(s), 0);
    return Get32(s, 62 + 50 + 4 * 1);
  };
  EXPECT_NE(newErrors(), 0u);
  Bytes log = CharRequest(4, 515, 515, U32s({1}));
  ASSERT_EQ(f.Char(log), 0);
  const size_t l = 62 + 4;
  EXPECT_EQ(Get32(log, 62), 1u);      // position echoed
  EXPECT_EQ(Get16(log, l + 11), 3u);  // media error count
  // Entries are 13 bytes apart, so the three errors sit at l + 17, l + 30 and l + 43, each with
  // the new bit 0x80 set. The slot at l + 56 must stay empty.
  for (size_t c = 0; c < 3; ++c) EXPECT_EQ(log[l + 17 + 13 * c] & 0x80, 0x80);
  EXPECT_EQ(log[l + 17 + 13 * 3], 0);  // no fourth entry
  EXPECT_EQ(newErrors(), 0u);
  ASSERT_EQ(f.Char(log = CharRequest(4, 515, 515, U32s({1}))), 0);
  EXPECT_EQ(log[l + 17] & 0x80, 0);  // reported once

  Bytes absent = CharRequest(4, 515, 515, U32s({9}));
  EXPECT_EQ(f.Char(absent), -1);
}

TEST_F(Mp133RequestsTest, BadBlockLogAndItsChangedFlag) {
  // 4000000000 doesn't fit a signed 32-bit integer, so it catches any signed handling of sector
  // numbers on the way.
  f.Run({"bad-blocks", "0", "2", "100", "4000000000"});
  Bytes log = CharRequest(58, 2068, 2068, U32s({2}));
  ASSERT_EQ(f.Char(log), 0);
  EXPECT_EQ(Get16(log, 62 + 26), 2u);
  EXPECT_EQ(Get32(log, 62 + 36), 100u);
  EXPECT_EQ(Get32(log, 62 + 40), 4000000000u);
  Bytes s = CharRequest(14, 0, 118);
  ASSERT_EQ(f.Char(s), 0);
  // The flag that a new bad block raises is down again because the log was read first; the order
  // of the two requests matters.
  EXPECT_EQ(Get32(s, 62 + 99) & 0x10, 0u);
}

TEST_F(Mp133RequestsTest, SettingsBlockAndOptionsAreKept) {
  // 1032 bytes are two 32-bit words and a 1024-byte block. The second word is 1 to write and 0 to
  // read. Offset 1023 is the block's last byte, so a copy cut short would be noticed.
  Bytes block(1032, 0);
  Put32(block, 0, 1032);
  Put32(block, 4, 1);
  block[8 + 3] = 0x40;
  block[8 + 1023] = 0x5A;
  Bytes write = CharRequest(126, 1032, 0, block);
  ASSERT_EQ(f.Char(write), 0);
  Bytes readReq(1032, 0);
  Put32(readReq, 0, 1032);
  Bytes read = CharRequest(126, 1032, 1032, readReq);
  ASSERT_EQ(f.Char(read), 0);
  EXPECT_EQ(read[62 + 8 + 3], 0x40);
  EXPECT_EQ(read[62 + 8 + 1023], 0x5A);

  // Eight words make the 32-byte payload. No payload comes back, so the stored values are checked
  // in the World: word 0 as pollInterval, word 7 as controllerSettingCopy.
  Bytes options = CharRequest(3, 32, 0, U32s({5, 32, 1, 0, 0, 1, 1, 7}));
  ASSERT_EQ(f.Char(options), 0);
  f.sim->WithWorld([](World& w) {
    EXPECT_EQ(w.options().pollInterval, 5);
    EXPECT_EQ(w.options().controllerSettingCopy, 7);
  });
}

}  // namespace
}  // namespace orvik::sim::testing
