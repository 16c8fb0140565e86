/*
 * Reads and replaces runs of bits within single bytes of the settings block, using one mask for
 * both; a byte past the block reads as 0 and is not written.
 */
#include "handlers/controller_settings_fields.h"

namespace orvik {
namespace {

// Width 2 at shift 3 gives 3 << 3, that is 0b00011000.
uint8_t Mask(SettingsField f) { return uint8_t(((1u << f.width) - 1) << f.shift); }

}  // namespace

std::optional<SettingsField> DriveSettingsField(uint8_t position, SettingsField field) {
  if (position > kMaxDriveSettingsPosition) return std::nullopt;
  // Turns the record-relative byte into a block offset: byte 7 at position 2 is 176 + 32 + 7 =
  // 215.
  field.byte += kDriveSettingsOffset + kDriveSettingsSize * position;
  return field;
}

uint32_t GetSettingsField(const ControllerSettings& block, SettingsField field) {
  if (field.byte >= block.size()) return 0;
  return uint32_t(block[field.byte] & Mask(field)) >> field.shift;
}

void SetSettingsField(ControllerSettings& block, SettingsField field, uint32_t value) {
  if (field.byte >= block.size()) return;
  const uint8_t mask = Mask(field);
  block[field.byte] = uint8_t((block[field.byte] & ~mask) | ((value << field.shift) & mask));
}

}  // namespace orvik
