// Command transport of the MP driver: the MP133 numbered-command format
// (driver/shared/wire/command_transport.h) with the MP driver's own command table and
// a third request form.
//
// The character-device form and pass-through variant B are the MP133 forms.
// Pass-through variant A (ioctl 1 on /dev/sdX), one 4114-byte buffer with n
// the command's pass-through length (n <= 4074):
//   0  u32 n + 20         4  u32 n + 20        8  0x80 (SCSI operation byte)
//   20 CommandHeader (code at 28, payload length n at 36)
//   40 n bytes request payload
// The reply is written as in variant B: header at 8, payload at 28, result
// word at 20.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/shared/wire/command_transport.h"

namespace orvik::mp {

// Codes of the MP driver's own commands; the rest are the MP133 codes.
inline constexpr uint32_t DRVCMD_MP_ACTIVITY_CONTROL = 8;
inline constexpr uint32_t DRVCMD_MP_ACTIVITY_STATUS = 9;
inline constexpr uint32_t DRVCMD_MP_HOT_SPARES = 19;
inline constexpr uint32_t DRVCMD_MP_UNASSIGNED_DRIVES = 20;
inline constexpr uint32_t DRVCMD_MP_STATUS = 41;

enum class Variant : uint8_t { kA, kB };

// The MP driver's commands, in the MP133 table's row format.
std::span<const command_wire::CommandInfo> CommandTable();

// The variant a pass-through request of `code` travels in when detection
// settled on `detected`: SMART (22) always goes in variant B.
Variant RequestVariant(Variant detected, uint32_t code);

// ---- Daemon side ----

// A whole request of the MP table. `variant` matters only for the
// pass-through form; the reply is read from the result as for MP133.
// nullopt for a command not in the MP table or a payload longer than its
// input length.
std::optional<command_wire::CommandRequest> BuildRequest(command_wire::Form form, Variant variant,
                                                         uint32_t code,
                                                         std::span<const uint8_t> payload);

// ---- Driver (simulator) side ----

struct ReceivedCommand {
  command_wire::ReceivedCommand command;  // form kPassThrough for both variants
  Variant variant = Variant::kB;          // pass-through only
};

// Parses a request of any of the three forms against the MP table. A
// pass-through buffer is variant A when its byte 8 is 0x80, else B.
std::optional<ReceivedCommand> ParseRequest(unsigned long ioctlRequest,
                                            std::span<const uint8_t> buffer,
                                            command_wire::ParseError* error = nullptr);

}  // namespace orvik::mp
