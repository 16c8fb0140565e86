#include "driver/mp/wire/mp_transport.h"

#include <algorithm>

namespace orvik::mp {
namespace {

using command_wire::Access;
using command_wire::CommandInfo;

constexpr size_t kVariantAHeaderOffset = 20;
constexpr size_t kVariantAPayloadOffset = 40;
constexpr uint8_t kVariantAOpcode = 0x80;
constexpr size_t kVariantAMaxPayload =
    command_wire::kPassThroughBufferSize - kVariantAPayloadOffset;

constexpr CommandInfo kTable[] = {
    {command_wire::DRVCMD_IDENTIFY, "DRVCMD_IDENTIFY", Access::kOnly, 0, 10, 10, false},
    {command_wire::DRVCMD_VERSION_TEXT, "DRVCMD_VERSION_TEXT", Access::kOnly, 0, 2579, 2579, false},
    {command_wire::AR_SET_OPTIONS, "AR_SET_OPTIONS", Access::kOnly, 32, 0, 32, false},
    {command_wire::IOC_GET_ERROR_LOG, "IOC_GET_ERROR_LOG", Access::kOnly, 515, 515, 515, false},
    {DRVCMD_MP_ACTIVITY_CONTROL, "DRVCMD_MP_ACTIVITY_CONTROL", Access::kOnly, 20, 20, 20, false},
    {DRVCMD_MP_ACTIVITY_STATUS, "DRVCMD_MP_ACTIVITY_STATUS", Access::kOnly, 32, 32, 32, false},
    {command_wire::DRVCMD_ACTIVITY_PROGRESS, "DRVCMD_ACTIVITY_PROGRESS", Access::kOnly, 48, 48, 48,
     false},
    {command_wire::DRVCMD_ADAPTER_LIST, "DRVCMD_ADAPTER_LIST", Access::kOnly, 0, 160, 160, false},
    {DRVCMD_MP_HOT_SPARES, "DRVCMD_MP_HOT_SPARES", Access::kOnly, 0, 620, 620, false},
    {DRVCMD_MP_UNASSIGNED_DRIVES, "DRVCMD_MP_UNASSIGNED_DRIVES", Access::kOnly, 0, 620, 620, false},
    {command_wire::DRVCMD_DRIVER_VERSION, "DRVCMD_DRIVER_VERSION", Access::kOnly, 0, 8, 8, false},
    {command_wire::DRVCMD_SMART, "DRVCMD_SMART", Access::kOnly, 520, 520, 520, false},
    {DRVCMD_MP_STATUS, "DRVCMD_MP_STATUS", Access::kOnly, 64, 64, 64, false},
    {command_wire::DRVCMD_FAIL_DRIVE, "DRVCMD_FAIL_DRIVE", Access::kOnly, 4, 0, 4, false},
    {command_wire::DRVCMD_DRIVE_44, "DRVCMD_DRIVE_44", Access::kOnly, 4, 0, 4, false},
    {command_wire::DRVCMD_DRIVE_45, "DRVCMD_DRIVE_45", Access::kOnly, 4, 0, 4, false},
    {command_wire::DRVCMD_MAKE_HOT_SPARE, "DRVCMD_MAKE_HOT_SPARE", Access::kOnly, 4, 0, 4, false},
    {command_wire::DRVCMD_DRIVER_INFO, "DRVCMD_DRIVER_INFO", Access::kOnly, 0, 8, 8, false},
    {command_wire::DRVCMD_EVENT_STATUS, "DRVCMD_EVENT_STATUS", Access::kOnly, 0, 13, 13, false},
    {command_wire::DRVCMD_EVENT_INFO, "DRVCMD_EVENT_INFO", Access::kOnly, 0, 8, 8, false},
    {command_wire::DRVCMD_EVENT_RESET, "DRVCMD_EVENT_RESET", Access::kOnly, 0, 0, 16, false},
    {command_wire::DRVCMD_EVENT_ENTRY, "DRVCMD_EVENT_ENTRY", Access::kOnly, 20, 20, 20, false},
    {command_wire::DRVCMD_EVENT_CLEAR, "DRVCMD_EVENT_CLEAR", Access::kOnly, 0, 0, 0, false},
};

// Moves the header and payload of a variant-B buffer into a variant-A one.
Bytes VariantAFromB(const Bytes& b, uint32_t n) {
  Bytes a(command_wire::kPassThroughBufferSize, 0);
  ByteWriter w(a);
  w.U32(0, n + uint32_t(command_wire::kCommandHeaderSize));
  w.U32(4, n + uint32_t(command_wire::kCommandHeaderSize));
  w.U8(8, kVariantAOpcode);
  w.Copy(kVariantAHeaderOffset, b.data() + command_wire::kPassThroughHeaderOffset,
         command_wire::kCommandHeaderSize + n);
  return a;
}

}  // namespace

std::span<const CommandInfo> CommandTable() { return kTable; }

Variant RequestVariant(Variant detected, uint32_t code) {
  return code == command_wire::DRVCMD_SMART ? Variant::kB : detected;
}

std::optional<command_wire::CommandRequest> BuildRequest(command_wire::Form form, Variant variant,
                                                         uint32_t code,
                                                         std::span<const uint8_t> payload) {
  auto r = command_wire::BuildRequest(kTable, form, code, payload);
  if (!r || form == command_wire::Form::kCharDevice || variant == Variant::kB) return r;
  if (r->lengths.n > kVariantAMaxPayload) return std::nullopt;
  r->buffer = VariantAFromB(r->buffer, r->lengths.n);
  return r;
}

std::optional<ReceivedCommand> ParseRequest(unsigned long ioctlRequest,
                                            std::span<const uint8_t> buffer,
                                            command_wire::ParseError* error) {
  ByteView v(buffer);
  bool variantA = ioctlRequest == command_wire::kPassThroughIoctl && buffer.size() > 8 &&
                  buffer[8] == kVariantAOpcode;
  if (!variantA) {
    auto cmd = command_wire::ParseRequest(kTable, ioctlRequest, buffer, error);
    if (!cmd) return std::nullopt;
    return ReceivedCommand{std::move(*cmd), Variant::kB};
  }
  auto fail = [error](command_wire::ParseError e) {
    if (error) *error = e;
    return std::optional<ReceivedCommand>();
  };
  if (buffer.size() < kVariantAPayloadOffset) return fail(command_wire::ParseError::kShortBuffer);
  uint32_t sent = v.U32(0), back = v.U32(4);
  if (sent != back || sent < command_wire::kCommandHeaderSize)
    return fail(command_wire::ParseError::kBadFrame);
  uint32_t n = sent - uint32_t(command_wire::kCommandHeaderSize);
  if (n > kVariantAMaxPayload) return fail(command_wire::ParseError::kBadFrame);
  if (buffer.size() < kVariantAPayloadOffset + n)
    return fail(command_wire::ParseError::kShortBuffer);
  // The same header and payload in the variant-B frame, so that one parser
  // checks them against the table.
  Bytes b(command_wire::kPassThroughBufferSize, 0);
  command_wire::FillPassThroughRequest(b, n);
  std::copy_n(buffer.begin() + kVariantAHeaderOffset, command_wire::kCommandHeaderSize + n,
              b.begin() + command_wire::kPassThroughHeaderOffset);
  auto cmd = command_wire::ParseRequest(kTable, command_wire::kPassThroughIoctl, b, error);
  if (!cmd) return std::nullopt;
  return ReceivedCommand{std::move(*cmd), Variant::kA};
}

}  // namespace orvik::mp
