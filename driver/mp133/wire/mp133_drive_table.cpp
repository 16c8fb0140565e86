#include "driver/mp133/wire/mp133_drive_table.h"

#include "driver/shared/wire/field_layout.h"

namespace orvik::mp133 {
namespace {

using command_wire::ByteField;
using command_wire::FieldLayout;
using command_wire::TextField;
using command_wire::WordField;
using E = DriveEntry;

constexpr WordField<E> kWords[] = {
    {0, &E::positionCode}, {137, &E::transferMode}, {141, &E::state}, {145, &E::capacitySectors}};
constexpr ByteField<E> kBytes[] = {{149, &E::presence1}, {150, &E::presence2}, {151, &E::flag3}};
constexpr TextField<E> kTexts[] = {{4, kModelWidth, &E::model},
                                   {85, kSerialWidth, &E::serial},
                                   {126, kFirmwareWidth, &E::firmware}};
constexpr FieldLayout<E> kEntry{kDriveEntrySize, kWords, kBytes, kTexts};

size_t EntryOffset(size_t i) { return 1 + kDriveEntrySize * i; }

}  // namespace

Bytes EncodeDriveTable(const DriveTable& table) {
  Bytes out(kDriveTableSize, 0);
  out[0] = table.count;
  for (size_t i = 0; i < kDriveTableEntries; ++i)
    kEntry.Write(table.entries[i], std::span<uint8_t>(out).subspan(EntryOffset(i)));
  return out;
}

std::optional<DriveTable> DecodeDriveTable(std::span<const uint8_t> reply) {
  if (reply.size() < kDriveTableSize) return std::nullopt;
  DriveTable table;
  table.count = reply[0];
  for (size_t i = 0; i < kDriveTableEntries; ++i)
    table.entries[i] = kEntry.Read(reply.subspan(EntryOffset(i)));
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
