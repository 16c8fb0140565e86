// Golden layouts of the adapter list, the configuration table and the spare
// table, with their three entry kinds (adapter, logical drive, drive).
#include <gtest/gtest.h>

#include "driver/classic/wire/classic_adapter_list.h"
#include "driver/classic/wire/classic_config_table.h"
#include "driver/classic/wire/classic_spare_table.h"
#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::classic {
namespace {

using command_wire::testing::Put;
using command_wire::testing::PutText;
using command_wire::testing::Zeros;

TEST(ClassicAdapterListTest, EntriesOfFiftyTwoBytesFromOffsetFour) {
  Bytes b = Zeros(212);
  Put(b, 0, {2, 0, 0, 0});
  const size_t e0 = 4;
  Put(b, e0 + 4, {0xF0, 0x01, 0, 0});
  Put(b, e0 + 8, {0xF6, 0x03, 0, 0});
  Put(b, e0 + 12, {0x70, 0x01, 0, 0});
  Put(b, e0 + 16, {0x76, 0x03, 0, 0});
  // Read low byte first, these bytes are 0x0100D000. The nonzero top byte shows that all 32 bits
  // are kept.
  Put(b, e0 + 20, {0x00, 0xD0, 0, 0x01});
  Put(b, e0 + 24, {0x0A, 0});
  Put(b, e0 + 28, {0x07, 0});
  Put(b, e0 + 30, {0x08, 0});
  Put(b, e0 + 32, {0x09, 0, 0, 0});
  Put(b, e0 + 36, {0x03, 0});
  Put(b, e0 + 38, {0x51, 0x06});  // 1617
  // Bus, device and function are single bytes in a row. The device byte falls at list offset 4 +
  // 41 = 45, the one ControllerType() returns.
  Put(b, e0 + 40, {0x00, 0x0A, 0x00});
  // The second entry starts at 56. Its PCI values differ from the first entry's, so a wrong entry
  // size would show.
  const size_t e1 = 4 + 52;
  Put(b, e1 + 38, {0x49, 0x06});
  Put(b, e1 + 40, {0x02, 0x04, 0x01});

  auto list = DecodeAdapterList(b);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(list->UsableCount(), 2u);
  const AdapterEntry& a = list->entries[0];
  EXPECT_EQ(a.channelValues[0][0], 0x1F0u);
  EXPECT_EQ(a.channelValues[0][1], 0x3F6u);
  EXPECT_EQ(a.channelValues[1][0], 0x170u);
  EXPECT_EQ(a.channelValues[1][1], 0x376u);
  EXPECT_EQ(a.adapterValue1, 0x0100D000u);
  EXPECT_EQ(a.adapterValue2, 10);
  EXPECT_EQ(a.adapterValue7, 7);
  EXPECT_EQ(a.adapterValue8, 8);
  EXPECT_EQ(a.adapterValue9, 9u);
  EXPECT_EQ(a.adapterValue3, 3);
  EXPECT_EQ(a.pciDeviceId, 1617);
  EXPECT_EQ(a.pciBus, 0);
  EXPECT_EQ(a.pciDevice, 10);
  EXPECT_EQ(a.pciFunction, 0);
  EXPECT_EQ(list->ControllerType(), b[45]);
  EXPECT_EQ(list->entries[1].pciDeviceId, 0x0649);
  EXPECT_EQ(list->entries[1].pciBus, 2);
  EXPECT_EQ(list->entries[1].pciDevice, 4);
  EXPECT_EQ(list->entries[1].pciFunction, 1);
  // The entry bytes that carry nothing are zero in `b`, so this also checks that the encoder
  // clears them.
  EXPECT_EQ(EncodeAdapterList(*list), b);
  EXPECT_FALSE(DecodeAdapterList(Zeros(211)));
}

TEST(ClassicAdapterListTest, CountIsClamped) {
  // The pairs cover a negative count, both ends of the valid range and a count above the four
  // entries.
  for (auto [raw, usable] : {std::pair{-1, 0u}, {0, 0u}, {4, 4u}, {9, 4u}}) {
    AdapterList l;
    l.count = raw;
    EXPECT_EQ(DecodeAdapterList(EncodeAdapterList(l))->UsableCount(), usable) << raw;
  }
}

// A drive entry at `o`: controller 1, channel 1 slave, present by its two
// other flags only.
void PutGoldenDrive(Bytes& b, size_t o) {
  // Address 0x11 splits into channel 1 (high four bits) and device 1 (low four bits); the second
  // byte is the controller number.
  Put(b, o + 0, {0x11, 0x01});
  PutText(b, o + 2, "QUORBYTE QD020P");
  PutText(b, o + 83, "C2000B04");
  PutText(b, o + 124, "QC1.07");
  Put(b, o + 136, {12, 0, 0, 0});
  Put(b, o + 140, {14, 0, 0, 0});
  // Low byte first this is 0x02625A00, which is 40000000.
  Put(b, o + 144, {0x00, 0x5A, 0x62, 0x02});  // 40000000 sectors
  // Byte 148 stays 0, so Present() can be true only through the pair at 149 and 150.
  Put(b, o + 148, {0, 1, 1});
}

// Counterpart of PutGoldenDrive, so the two must change together. The configuration table and the
// spare table tests both use the pair, which holds both tables to one drive layout.
void ExpectGoldenDrive(const DriveEntry& d) {
  EXPECT_EQ(d.address, 0x11);
  EXPECT_EQ(d.Channel(), 1);
  EXPECT_EQ(d.Device(), 1);
  EXPECT_EQ(d.controller, 1);
  EXPECT_EQ(d.model, "QUORBYTE QD020P");
  EXPECT_EQ(d.serial, "C2000B04");
  EXPECT_EQ(d.firmware, "QC1.07");
  EXPECT_EQ(d.transferMode, 12u);
  EXPECT_EQ(d.state, 14u);
  EXPECT_EQ(d.sizeSectors, 40000000u);
  EXPECT_TRUE(d.Present());
  EXPECT_FALSE(d.Empty());
}

// Uses entry 1 and slot 1 rather than the first ones, so the entry and slot sizes take part in
// every offset checked. Entry 0 stays all zero.
TEST(ClassicConfigTableTest, HeaderLogicalDriveEntriesAndSlots) {
  Bytes b = Zeros(40388);
  // The count is a plain number, while the two version digits are ASCII characters.
  Put(b, 0, {2, '2', '0'});
  const size_t ld1 = 4 + 2524;  // entry 1
  Put(b, ld1 + 0, {2, 0, 0, 0});
  Put(b, ld1 + 8, {0x80, 0, 0, 0});  // 128 sectors
  Put(b, ld1 + 12, {0x44, 0x33, 0x22, 0x11});
  Put(b, ld1 + 16, {2, 0, 0, 0});
  Put(b, ld1 + 20, {0x00, 0x5A, 0x62, 0x02});
  Put(b, ld1 + 24, {15, 0, 0, 0});
  // An empty slot has to be marked with 0xFF, because address 0 is a real position: channel 0,
  // master.
  Put(b, ld1 + 28, {0xFF});  // slot 0 empty
  PutGoldenDrive(b, ld1 + 28 + 156);
  // This slot starts at 4 + 37860 + 28 + 2340 = 40232, and its 156 bytes end exactly at 40388, the
  // table size.
  Put(b, 4 + 2524 * 15 + 28 + 156 * 15, {0xFF});  // the last slot of the table

  auto t = DecodeConfigTable(b);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->entryCount, 2);
  EXPECT_EQ(t->ircdMajorDigit, '2');
  EXPECT_EQ(t->ircdMinorDigit, '0');
  const LogicalDriveEntry& e = t->entries[1];
  EXPECT_EQ(e.kind, 2u);
  EXPECT_EQ(e.stripeSectors, 128u);
  EXPECT_EQ(e.driverValue, 0x11223344u);
  EXPECT_EQ(e.UsableSlotCount(), 2u);
  EXPECT_EQ(e.sizeSectors, 40000000u);
  EXPECT_EQ(e.id, 15);
  EXPECT_TRUE(e.slots[0].Empty());
  ExpectGoldenDrive(e.slots[1]);
  EXPECT_TRUE(t->entries[15].slots[15].Empty());
  // Entries and slots beyond the counts are compared too, so the encoder may not stop at
  // entryCount or slotCount.
  EXPECT_EQ(EncodeConfigTable(*t), b);
  EXPECT_FALSE(DecodeConfigTable(Zeros(40387)));
}

TEST(ClassicConfigTableTest, CountsAreClampedAndPresenceNeedsBothOtherFlags) {
  LogicalDriveEntry e;
  for (auto [raw, usable] : {std::pair{-3, 0u}, {16, 16u}, {17, 16u}}) {
    e.slotCount = raw;
    EXPECT_EQ(e.UsableSlotCount(), usable) << raw;
  }
  ConfigTable t;
  // entryCount is an unsigned byte, so only the upper limit can be exceeded; slotCount is signed
  // and needs both limits.
  t.entryCount = 200;
  EXPECT_EQ(t.UsableEntryCount(), 16u);

  struct Row {
    uint8_t f148, f149, f150;
    bool present;
  };
  // Byte 148 is enough alone, while 149 or 150 without the other is not.
  for (Row r : {Row{1, 0, 0, true}, Row{0, 1, 1, true}, Row{0, 1, 0, false}, Row{0, 0, 1, false},
                Row{0, 0, 0, false}}) {
    DriveEntry d;
    d.presentFlag = r.f148;
    d.presentFlagA = r.f149;
    d.presentFlagB = r.f150;
    EXPECT_EQ(d.Present(), r.present) << int(r.f148) << int(r.f149) << int(r.f150);
  }
}

TEST(ClassicDriveEntryTest, AddressOfEachPosition) {
  const uint8_t addresses[] = {0x00, 0x01, 0x10, 0x11};
  // The channel is p / 2 and the device p & 1, so position 3 gives 1 << 4 | 1 = 0x11. The second
  // check takes the address back to its position.
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(AddressOfPosition(p), addresses[p]);
    EXPECT_EQ(PositionOfAddress(addresses[p]), p);
  }
  // None of these belongs to a position: 0xFF marks an empty slot, 0x02 has device 2 and 0x20 has
  // channel 2.
  EXPECT_FALSE(PositionOfAddress(0xFF));
  EXPECT_FALSE(PositionOfAddress(0x02));
  EXPECT_FALSE(PositionOfAddress(0x20));
}

TEST(ClassicSpareTableTest, CountAndEntriesFromOffsetFour) {
  Bytes b = Zeros(2500);
  Put(b, 0, {2});
  PutGoldenDrive(b, 4);
  // The second entry is channel 0 slave on controller 0, in state 2. It is present through byte
  // 148 alone, the other way than the golden drive.
  Put(b, 4 + 156, {0x01, 0x00});
  Put(b, 4 + 156 + 140, {2, 0, 0, 0});
  Put(b, 4 + 156 + 148, {1});
  // The last entry starts at 4 + 2340 = 2344 and ends with the table at 2500.
  Put(b, 4 + 156 * 15, {0xFF});

  auto t = DecodeSpareTable(b);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->UsableCount(), 2u);
  ExpectGoldenDrive(t->entries[0]);
  EXPECT_EQ(t->entries[1].address, 0x01);
  EXPECT_EQ(t->entries[1].state, 2u);
  EXPECT_TRUE(t->entries[1].Present());
  EXPECT_TRUE(t->entries[15].Empty());
  EXPECT_EQ(EncodeSpareTable(*t), b);
  EXPECT_FALSE(DecodeSpareTable(Zeros(2499)));
  // The count is raised past the 16 entries on the decoded struct, so the clamp works on the field
  // at each call and not at decoding.
  t->count = 17;
  EXPECT_EQ(t->UsableCount(), 16u);
}

}  // namespace
}  // namespace orvik::classic
