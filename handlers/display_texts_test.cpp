// The text tables, value by value at their edges.
#include "protocol/display_texts.h"

#include <gtest/gtest.h>

#include "handlers/pci_identity.h"

namespace orvik {
namespace {

TEST(DisplayTexts, ValueTables) {
  struct Case {
    std::string got, expected;
  } cases[] = {
      {RaidKindText(0), "None"},
      {RaidKindText(3), "Raid 10"},
      {RaidKindText(4), "Span"},
      {RaidKindText(5), "Stripe Span"},
      {RaidKindText(6), "Not Available"},
      {RaidKindText(8), "Sparepool"},
      {StripeText(4, 64), "N/A"},
      {StripeText(3, 16), "16 KB"},
      {DriveStateText(1), "Critical"},
      {DriveStateText(2), "Failed"},
      {DriveStateText(14), "Rebuilding"},
      {DriveStateText(15), "Offline"},
      {DriveStateText(3), "Not Available"},
      {SmartStateText(4), "Ok"},
      {SmartStateText(2), "Disabled"},
      {SmartStateText(6), "Not Supported"},
      {SmartStateText(5), "Error"},
      {SmartStateText(7), "Error"},
      {TransferModeText(0), "PIO 0"},
      {TransferModeText(4), "PIO 4"},
      {TransferModeText(5), "DMA 0"},
      {TransferModeText(7), "DMA 2"},
      {TransferModeText(8), "UDMA 0"},
      {TransferModeText(15), "Not Available"},
      {SizeText(2047), "1 MB"},
      {HexText(0xABCDEF12), "0xABCDEF12"},
      {DriveAddressText(kBusParallelAta, 3), "Secondary Slave"},
      {DriveAddressText(kBusParallelAta, -1), "Unknown"},
      {DriveAddressText(kBusSerialAta, 6), "PORT # 3"},
      {DriveAddressText(kBusSerialAta, 3), ""},
      {StableDriveName(0, "PORT # 2"), "controller 0 PORT # 2"},
      {StableDriveNameWithSerial(1, "Primary Master", "WD-1"),
       "controller 1 Primary Master (serial WD-1)"},
      {StableDriveNameWithSerial(1, "Primary Master", ""), "controller 1 Primary Master"},
      {DriverVersionText({10, 0, 26}), "10.00z"},
      {ControllerTypeText(0x0648, 0), "ATA"},
      {ControllerTypeText(0x2652, 0x8086), "Halvane Embedded Server RAID Technology"},
      {ControllerTypeText(0x25B0, 0x8086), "Embedded SATA RAID"},
      {ControllerSpeedText(0x0649), "100 MB/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_EQ(ControllerSpeed(0x0648), 66);
  EXPECT_EQ(ControllerSpeed(0x0000), -1);
}

TEST(DisplayTexts, LogicalDriveStates) {
  LogicalDriveRecord ld;
  // 3 and 15 share one text, while 4, between them, is unknown; a range test would get this wrong.
  const std::pair<uint32_t, const char*> states[] = {{0, "Optimal"},  {1, "Critical"},
                                                     {2, "Degraded"}, {3, "Offline"},
                                                     {15, "Offline"}, {4, "Not Available"}};
  for (auto [state, text] : states) {
    // One record serves all cases; only its state changes, so no running task adds to the text.
    ld.state = state;
    EXPECT_EQ(LogicalDriveStateText(ld), text);
  }
  ld.state = 2;
  // 2 and not 1, to show that a value other than 1 counts as running too.
  ld.rebuildRunning = 2;
  ld.checkRunning = 1;
  // Both a rebuild and a check are marked as running, but only the rebuild is named.
  EXPECT_EQ(LogicalDriveStateText(ld), "Degraded, Rebuilding");
}

}  // namespace
}  // namespace orvik
