// The `IOC_GET_ERROR_LOG` block, 519 bytes: i32 logical-drive id at 0, i32
// member index at 4, the drive's error log from offset 8. The request
// covers only 511 bytes of the 512-byte log; the decoder reads the last log
// byte when the caller's buffer is one byte longer (it is zero otherwise).
// The log's own layout is the firmware's (media error count: u16 at 11).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/classic/wire/classic_requests.h"

namespace orvik::classic {

inline constexpr size_t kErrorLogSize = 512;
inline constexpr size_t kErrorLogOffset = 8;
// A buffer that holds the whole log; the request is sent with 519 of it.
inline constexpr size_t kErrorLogBufferSize = kErrorLogOffset + kErrorLogSize;

using ErrorLog = std::array<uint8_t, kErrorLogSize>;

struct ErrorLogBlock {
  int32_t logicalDriveId = 0;
  int32_t memberIndex = 0;
  ErrorLog log{};
  bool operator==(const ErrorLogBlock&) const = default;
};

// 519 bytes: the log's last byte does not fit.
Bytes EncodeErrorLogBlock(const ErrorLogBlock& b);
// nullopt for a block shorter than 519 bytes.
std::optional<ErrorLogBlock> DecodeErrorLogBlock(std::span<const uint8_t> block);

}  // namespace orvik::classic
