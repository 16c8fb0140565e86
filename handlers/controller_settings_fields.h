// Single fields of the 1024-byte controller settings block as clients read
// and change them: a run of bits inside one byte, shifted down to bit 0.
// The per-drive records of the block are 16 bytes each from offset 176, one
// per drive position code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "driver/driver_backend.h"

namespace orvik {

struct SettingsField {
  size_t byte = 0;
  uint8_t shift = 0;  // lowest bit of the field
  uint8_t width = 8;  // bits
};

// The controller-wide fields.
inline constexpr SettingsField kSettingByte1{1, 0, 8};
inline constexpr SettingsField kSettingByte2Bit0{2, 0, 1};
inline constexpr SettingsField kSettingByte2Bit7{2, 7, 1};
inline constexpr SettingsField kSettingByte2Bits5To6{2, 5, 2};
inline constexpr SettingsField kSettingByte3Bits1To2{3, 1, 2};
inline constexpr SettingsField kSettingByte3Bits3To4{3, 3, 2};
inline constexpr SettingsField kSettingFastInit{3, 5, 1};
inline constexpr SettingsField kSettingCorrectMismatches{3, 6, 1};
inline constexpr SettingsField kSettingByte3Bit7{3, 7, 1};
inline constexpr SettingsField kSettingLogicalDrive{4, 0, 4};
inline constexpr SettingsField kSettingByte5Bit0{5, 0, 1};

// Fields of a drive's record, relative to the record.
inline constexpr size_t kDriveSettingsOffset = 176;
inline constexpr size_t kDriveSettingsSize = 16;
inline constexpr uint8_t kMaxDriveSettingsPosition = 3;
inline constexpr SettingsField kDriveSettingByte7{7, 0, 8};
inline constexpr SettingsField kDriveSettingByte4Bit0{4, 0, 1};
inline constexpr SettingsField kDriveSettingByte4Bit1{4, 1, 1};

// The field of the record of drive position `position`; none for a
// position past 3.
std::optional<SettingsField> DriveSettingsField(uint8_t position, SettingsField field);

uint32_t GetSettingsField(const ControllerSettings& block, SettingsField field);
// Stores the field's width of low bits of `value` and keeps the byte's
// other bits.
void SetSettingsField(ControllerSettings& block, SettingsField field, uint32_t value);

}  // namespace orvik
