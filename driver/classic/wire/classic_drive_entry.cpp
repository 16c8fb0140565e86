/*
 * Reads and writes the drive entry shared by the larger tables, and turns a drive address into a
 * position code. The entry functions do no size check of their own, so the caller must ensure that
 * 156 bytes follow the offset.
 */
#include "driver/classic/wire/classic_drive_entry.h"

namespace orvik::classic {

std::optional<int> PositionOfAddress(uint8_t address) {
  uint8_t channel = address >> 4, device = address & 0x0F;
  // Address 0x11 gives 1 * 2 + 1 = 3, while the empty mark 0xFF has channel 15 and so no position.
  if (channel > 1 || device > 1) return std::nullopt;
  return channel * 2 + device;
}

void PutDriveEntry(ByteWriter& w, size_t o, const DriveEntry& e) {
  w.U8(o + 0, e.address);
  w.U8(o + 1, e.controller);
  // Cuts the text to 80 characters, which leaves the 81-byte field room for its NUL; serial and
  // firmware likewise keep 40 and 11.
  w.Text(o + 2, kModelWidth, e.model.substr(0, kModelWidth - 1));
  w.Text(o + 83, kSerialWidth, e.serial.substr(0, kSerialWidth - 1));
  w.Text(o + 124, kFirmwareWidth, e.firmware.substr(0, kFirmwareWidth - 1));
  w.U32(o + 136, e.transferMode);
  w.U32(o + 140, e.state);
  w.U32(o + 144, e.sizeSectors);
  w.U8(o + 148, e.presentFlag);
  w.U8(o + 149, e.presentFlagA);
  w.U8(o + 150, e.presentFlagB);
}

DriveEntry GetDriveEntry(const ByteView& v, size_t o) {
  DriveEntry e;
  e.address = v.U8(o + 0);
  e.controller = v.U8(o + 1);
  e.model = v.Text(o + 2, kModelWidth);
  e.serial = v.Text(o + 83, kSerialWidth);
  e.firmware = v.Text(o + 124, kFirmwareWidth);
  e.transferMode = v.U32(o + 136);
  e.state = v.U32(o + 140);
  e.sizeSectors = v.U32(o + 144);
  e.presentFlag = v.U8(o + 148);
  e.presentFlagA = v.U8(o + 149);
  e.presentFlagB = v.U8(o + 150);
  return e;
}

}  // namespace orvik::classic
