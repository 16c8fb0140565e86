// The classic driver's requests: ioctl calls of type 0x65 on its control
// device, each carrying one fixed-size block. The codes follow the usual
// Linux encoding (direction in bits 30-31, block size in bits 16-29, type,
// number), except the configuration table's: its 40388 bytes do not fit the
// 14-bit size field, so the size fills the upper 16 bits, read bit included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvik::classic {

inline constexpr uint32_t kRequestType = 0x65;

constexpr uint32_t WriteRequestCode(uint32_t number, uint32_t size) {
  return 0x40000000u | size << 16 | kRequestType << 8 | number;
}
constexpr uint32_t ReadRequestCode(uint32_t number, uint32_t size) {
  return 0x80000000u | size << 16 | kRequestType << 8 | number;
}

inline constexpr size_t kOptionsSize = 28;
inline constexpr size_t kDriverVersionSize = 8;
inline constexpr size_t kAdapterListSize = 212;
inline constexpr size_t kConfigTableSize = 40388;
inline constexpr size_t kSpareTableSize = 2500;
inline constexpr size_t kErrorEntrySize = 36;
inline constexpr size_t kActivitySize = 28;
inline constexpr size_t kErrorLogBlockSize = 519;

inline constexpr uint32_t kSetOptionsRequest = WriteRequestCode(0x03, kOptionsSize);
inline constexpr uint32_t kDriverVersionRequest = ReadRequestCode(0x15, kDriverVersionSize);
inline constexpr uint32_t kAdapterListRequest = ReadRequestCode(0x12, kAdapterListSize);
inline constexpr uint32_t kConfigTableRequest = ReadRequestCode(0x02, kConfigTableSize);
inline constexpr uint32_t kSpareTableRequest = ReadRequestCode(0x13, kSpareTableSize);
inline constexpr uint32_t kErrorEntryRequest = ReadRequestCode(0x07, kErrorEntrySize);
inline constexpr uint32_t kActivityRequest = ReadRequestCode(0x08, kActivitySize);
inline constexpr uint32_t kErrorLogRequest = ReadRequestCode(0x04, kErrorLogBlockSize);

// The block size a request code carries, or nullopt for a code that is not
// one of the eight.
std::optional<size_t> BlockSizeOf(uint32_t code);

}  // namespace orvik::classic
