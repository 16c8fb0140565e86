// Identify reply of the MP driver (command 1, 10 bytes): the NUL-terminated
// text "OKTRAID" at 0, as MP133's, and a u16 generation number at 8 (2 for
// this driver). The daemon decides the generation by command 2's byte 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace orvik::mp {

inline constexpr size_t kIdentifyGenerationOffset = 8;
inline constexpr uint16_t kGeneration = 2;

Bytes EncodeIdentifyReply(uint16_t generation = kGeneration);
// nullopt for a reply shorter than 10 bytes.
std::optional<uint16_t> DecodeIdentifyGeneration(std::span<const uint8_t> reply);

}  // namespace orvik::mp
