/*
 * Translates one drive record between its struct and 154 packed bytes, with the same offsets in
 * both directions. Numbers are copied without being checked, and texts occupy fixed-width fields.
 */
#include "driver/mp/wire/mp_drive_record.h"

#include <string_view>

namespace orvik::mp {
namespace {

constexpr size_t kModelOffset = 4, kModelWidth = 81;
constexpr size_t kSerialOffset = 85, kSerialWidth = 41;
constexpr size_t kFirmwareOffset = 126, kFirmwareWidth = 11;

// Leaves the field's last byte as the terminating NUL.
void PutText(ByteWriter& w, size_t off, size_t width, const std::string& s) {
  // A longer text is cut, not refused: an 81-byte model field takes at most 80 characters.
  w.Text(off, width, std::string_view(s).substr(0, width - 1));
}

}  // namespace

bool EncodeDriveRecord(const DriveRecord& r, std::span<uint8_t> out) {
  if (out.size() < kDriveRecordSize) return false;
  ByteWriter w(out.first(kDriveRecordSize));
  w.U32(0, r.positionCode);
  PutText(w, kModelOffset, kModelWidth, r.model);
  PutText(w, kSerialOffset, kSerialWidth, r.serial);
  PutText(w, kFirmwareOffset, kFirmwareWidth, r.firmware);
  // The texts end at 126 + 11 = 137 with no padding, so the words from here on are unaligned.
  w.U32(137, r.transferMode);
  w.U32(141, r.state);
  w.U32(145, r.sectors);
  w.U8(149, r.present);
  w.U8(150, r.kept1);
  w.U8(151, r.kept2);
  w.U8(152, r.smartSupported);
  w.U8(153, r.smartEnabled);
  return true;
}

std::optional<DriveRecord> DecodeDriveRecord(std::span<const uint8_t> in) {
  // Longer input is accepted and its tail ignored, which lets DecodeDriveList pass everything from
  // record k onwards.
  if (in.size() < kDriveRecordSize) return std::nullopt;
  ByteView v(in.first(kDriveRecordSize));
  DriveRecord r;
  r.positionCode = v.U32(0);
  r.model = v.Text(kModelOffset, kModelWidth);
  r.serial = v.Text(kSerialOffset, kSerialWidth);
  r.firmware = v.Text(kFirmwareOffset, kFirmwareWidth);
  r.transferMode = v.U32(137);
  r.state = v.U32(141);
  r.sectors = v.U32(145);
  r.present = v.U8(149);
  r.kept1 = v.U8(150);
  r.kept2 = v.U8(151);
  r.smartSupported = v.U8(152);
  r.smartEnabled = v.U8(153);
  return r;
}

}  // namespace orvik::mp
