/*
 * Frames and parses the MP driver's commands by handing its own command table to the shared MP133
 * builder and parser. Those handle the character-device form and pass-through variant B. Variant A
 * is a conversion at the edge: a request is built as B and then moved into an A frame, and a
 * received A frame is moved back into B before parsing. Payload lengths and codes are therefore
 * checked against the table in one place.
 */
#include "driver/mp/wire/mp_transport.h"

#include <algorithm>

namespace orvik::mp {
namespace {

using mp133::Access;
using mp133::CommandInfo;

// The three numbers of a row are the input, output and pass-through lengths. The character-device
// form states the first two separately, while pass-through uses the third for both directions:
// AR_SET_OPTIONS announces 32 + 20 and 0 + 20 in one form, 32 + 20 twice in the other. The reply
// lengths 2579, 620 and 64 must match the decoders' sizes, since these refuse anything shorter.
constexpr CommandInfo kTable[] = {
    {mp133::DRVCMD_IDENTIFY, "DRVCMD_IDENTIFY", Access::kOnly, 0, 10, 10, false},
    {mp133::DRVCMD_VERSION_TEXT, "DRVCMD_VERSION_TEXT", Access::kOnly, 0, 2579, 2579, false},
    {mp133::AR_SET_OPTIONS, "AR_SET_OPTIONS", Access::kOnly, 32, 0, 32, false},
    {mp133::IOC_GET_ERROR_LOG, "IOC_GET_ERROR_LOG", Access::kOnly, 515, 515, 515, false},
    {DRVCMD_MP_ACTIVITY_CONTROL, "DRVCMD_MP_ACTIVITY_CONTROL", Access::kOnly, 20, 20, 20, false},
    {DRVCMD_MP_ACTIVITY_STATUS, "DRVCMD_MP_ACTIVITY_STATUS", Access::kOnly, 32, 32, 32, false},
    {mp133::DRVCMD_ACTIVITY_PROGRESS, "DRVCMD_ACTIVITY_PROGRESS", Access::kOnly, 48, 48, 48, false},
    {mp133::DRVCMD_ADAPTER_LIST, "DRVCMD_ADAPTER_LIST", Access::kOnly, 0, 160, 160, false},
    {DRVCMD_MP_HOT_SPARES, "DRVCMD_MP_HOT_SPARES", Access::kOnly, 0, 620, 620, false},
    {DRVCMD_MP_UNASSIGNED_DRIVES, "DRVCMD_MP_UNASSIGNED_DRIVES", Access::kOnly, 0, 620, 620, false},
    {mp133::DRVCMD_DRIVER_VERSION, "DRVCMD_DRIVER_VERSION", Access::kOnly, 0, 8, 8, false},
    {mp133::DRVCMD_SMART, "DRVCMD_SMART", Access::kOnly, 520, 520, 520, false},
    {DRVCMD_MP_STATUS, "DRVCMD_MP_STATUS", Access::kOnly, 64, 64, 64, false},
    {mp133::DRVCMD_FAIL_DRIVE, "DRVCMD_FAIL_DRIVE", Access::kOnly, 4, 0, 4, false},
    {mp133::DRVCMD_DRIVE_44, "DRVCMD_DRIVE_44", Access::kOnly, 4, 0, 4, false},
    {mp133::DRVCMD_DRIVE_45, "DRVCMD_DRIVE_45", Access::kOnly, 4, 0, 4, false},
    {mp133::DRVCMD_MAKE_HOT_SPARE, "DRVCMD_MAKE_HOT_SPARE", Access::kOnly, 4, 0, 4, false},
    {mp133::DRVCMD_DRIVER_INFO, "DRVCMD_DRIVER_INFO", Access::kOnly, 0, 8, 8, false},
    {mp133::DRVCMD_EVENT_STATUS, "DRVCMD_EVENT_STATUS", Access::kOnly, 0, 13, 13, false},
    {mp133::DRVCMD_EVENT_INFO, "DRVCMD_EVENT_INFO", Access::kOnly, 0, 8, 8, false},
    {mp133::DRVCMD_EVENT_RESET, "DRVCMD_EVENT_RESET", Access::kOnly, 0, 0, 16, false},
    {mp133::DRVCMD_EVENT_ENTRY, "DRVCMD_EVENT_ENTRY", Access::kOnly, 20, 20, 20, false},
    {mp133::DRVCMD_EVENT_CLEAR, "DRVCMD_EVENT_CLEAR", Access::kOnly, 0, 0, 0, false},
};

// Moves the header and payload of a variant-B buffer into a variant-A one.
Bytes VariantAFromB(const Bytes& b, uint32_t n) {
  // The caller must have limited n to 4074; the copy below then ends at 20 + 20 + 4074 = 4114, the
  // end of the buffer.
  Bytes a(mp133::kPassThroughBufferSize, 0);
  ByteWriter w(a);
  w.U32(0, n + uint32_t(mp133::kCommandHeaderSize));
  w.U32(4, n + uint32_t(mp133::kCommandHeaderSize));
  w.U8(8, kVariantAOpcode);
  // In both frames the payload directly follows the 20-byte header, so one copy moves the two
  // together, from 18 in B to 20 in A.
  w.Copy(kVariantAHeaderOffset, b.data() + mp133::kPassThroughHeaderOffset,
         mp133::kCommandHeaderSize + n);
  return a;
}

}  // namespace

std::span<const CommandInfo> CommandTable() { return kTable; }

Variant RequestVariant(Variant detected, uint32_t code) {
  // BuildRequest does not apply this rule itself, so callers have to pass it the variant returned
  // here.
  return code == mp133::DRVCMD_SMART ? Variant::kB : detected;
}

std::optional<mp133::CommandRequest> BuildRequest(mp133::Form form, Variant variant, uint32_t code,
                                                  std::span<const uint8_t> payload) {
  auto r = mp133::BuildRequest(kTable, form, code, payload);
  if (!r || form == mp133::Form::kCharDevice || variant == Variant::kB) return r;
  // The A header starts two bytes later than the B header, so a length that fits B may not fit A.
  if (r->lengths.n > kVariantAMaxPayload) return std::nullopt;
  r->buffer = VariantAFromB(r->buffer, r->lengths.n);
  return r;
}

std::optional<ReceivedCommand> ParseRequest(unsigned long ioctlRequest,
                                            std::span<const uint8_t> buffer,
                                            mp133::ParseError* error) {
  ByteView v(buffer);
  // The ioctl number is tested first, so a character-device frame is not judged by its byte 8, and
  // the size test must precede the read of that byte.
  bool variantA =
      ioctlRequest == mp133::kPassThroughIoctl && buffer.size() > 8 && buffer[8] == kVariantAOpcode;
  if (!variantA) {
    auto cmd = mp133::ParseRequest(kTable, ioctlRequest, buffer, error);
    if (!cmd) return std::nullopt;
    return ReceivedCommand{std::move(*cmd), Variant::kB};
  }
  auto fail = [error](mp133::ParseError e) {
    if (error) *error = e;
    return std::optional<ReceivedCommand>();
  };
  if (buffer.size() < kVariantAPayloadOffset) return fail(mp133::ParseError::kShortBuffer);
  uint32_t sent = v.U32(0), back = v.U32(4);
  // The lower bound has to be tested before the subtraction, which is unsigned: 16 - 20 would wrap
  // to 4294967292.
  if (sent != back || sent < mp133::kCommandHeaderSize) return fail(mp133::ParseError::kBadFrame);
  uint32_t n = sent - uint32_t(mp133::kCommandHeaderSize);
  // This also bounds the copy into b below, where 18 + 20 + 4074 = 4112 stays within 4114 bytes.
  if (n > kVariantAMaxPayload) return fail(mp133::ParseError::kBadFrame);
  if (buffer.size() < kVariantAPayloadOffset + n) return fail(mp133::ParseError::kShortBuffer);
  // The same header and payload in the variant-B frame, so that one parser
  // checks them against the table.
  Bytes b(mp133::kPassThroughBufferSize, 0);
  mp133::FillPassThroughRequest(b, n);
  // The sender's header is copied as it came, so a wrong header length, code or payload length
  // still reaches the parser and is refused there.
  std::copy_n(buffer.begin() + kVariantAHeaderOffset, mp133::kCommandHeaderSize + n,
              b.begin() + mp133::kPassThroughHeaderOffset);
  auto cmd = mp133::ParseRequest(kTable, mp133::kPassThroughIoctl, b, error);
  if (!cmd) return std::nullopt;
  return ReceivedCommand{std::move(*cmd), Variant::kA};
}

}  // namespace orvik::mp
