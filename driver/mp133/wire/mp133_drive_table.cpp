/*
 * Translates the 617-byte drive table to and from DriveTable, and splits position codes into
 * channel and device. Both directions walk all four entries whatever the count says; the count is
 * carried as plain data, and UsableCount bounds it for callers.
 */
#include "driver/mp133/wire/mp133_drive_table.h"

namespace orvik::mp133 {
namespace {

// With the 11-byte firmware field at most 10 characters are passed on. The width must be at least
// 1, or the subtraction wraps.
void PutText(ByteWriter& w, size_t off, size_t width, const std::string& s) {
  w.Text(off, width, std::string_view(s).substr(0, width - 1));
}

}  // namespace

Bytes EncodeDriveTable(const DriveTable& table) {
  Bytes out(kDriveTableSize, 0);
  ByteWriter w(out);
  w.U8(0, table.count);
  for (size_t i = 0; i < kDriveTableEntries; ++i) {
    const DriveEntry& e = table.entries[i];
    // The 1 skips the count byte: entry 3 starts at 463 and ends at 617, exactly the table size.
    size_t o = 1 + kDriveEntrySize * i;
    w.U32(o + 0, e.positionCode);
    PutText(w, o + 4, kModelWidth, e.model);
    PutText(w, o + 85, kSerialWidth, e.serial);
    PutText(w, o + 126, kFirmwareWidth, e.firmware);
    w.U32(o + 137, e.transferMode);
    w.U32(o + 141, e.state);
    w.U32(o + 145, e.capacitySectors);
    w.U8(o + 149, e.presence1);
    w.U8(o + 150, e.presence2);
    w.U8(o + 151, e.flag3);
  }
  return out;
}

std::optional<DriveTable> DecodeDriveTable(std::span<const uint8_t> reply) {
  if (reply.size() < kDriveTableSize) return std::nullopt;
  ByteView v(reply);
  DriveTable table;
  table.count = v.U8(0);
  for (size_t i = 0; i < kDriveTableEntries; ++i) {
    DriveEntry& e = table.entries[i];
    size_t o = 1 + kDriveEntrySize * i;
    e.positionCode = v.U32(o + 0);
    e.model = v.Text(o + 4, kModelWidth);
    e.serial = v.Text(o + 85, kSerialWidth);
    e.firmware = v.Text(o + 126, kFirmwareWidth);
    e.transferMode = v.U32(o + 137);
    e.state = v.U32(o + 141);
    e.capacitySectors = v.U32(o + 145);
    e.presence1 = v.U8(o + 149);
    e.presence2 = v.U8(o + 150);
    e.flag3 = v.U8(o + 151);
  }
  return table;
}

uint8_t PositionChannel(uint32_t positionCode) {
  // Code 3 gives 3 >> 1 = channel 1; without the range check, code 4 would give channel 2.
  return positionCode <= 3 ? uint8_t(positionCode >> 1) : 0xFF;
}

uint8_t PositionDevice(uint32_t positionCode) {
  return positionCode <= 3 ? uint8_t(positionCode & 1) : 0xFF;
}

}  // namespace orvik::mp133
