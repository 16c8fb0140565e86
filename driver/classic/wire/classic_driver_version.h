// The driver version block, 8 bytes: u16 at 0, u16 at 2, u32 at 4, the
// three parts of the driver version.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/classic/wire/classic_requests.h"

namespace orvik::classic {

struct DriverVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint32_t build = 0;
  bool operator==(const DriverVersion&) const = default;
};

Bytes EncodeDriverVersion(const DriverVersion& v);
// nullopt for a block shorter than 8 bytes.
std::optional<DriverVersion> DecodeDriverVersion(std::span<const uint8_t> block);

}  // namespace orvik::classic
