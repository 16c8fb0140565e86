/*
 * Builds, parses and answers numbered driver commands in two ioctl forms, a character-device frame
 * and a pass-through frame, which carry the same five-word command header at different offsets. A
 * sender calls BuildRequest, passes the buffer to the ioctl and reads the outcome through the
 * Reply methods. A receiver calls ParseRequest and answers with WriteReply. Both sides take their
 * lengths from a command table, the built-in one or one given by the caller, so a row decides what
 * is sent and what is accepted. Nothing is remembered between calls.
 */
#include "driver/shared/wire/command_transport.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvik::command_wire {
namespace {

// The closing zero counts: all eight bytes are written to the frame and compared by ParseRequest.
constexpr std::array<uint8_t, 8> kSignature = {'Q', 'U', 'O', 'R', 'N', 'I', 'T', 0};

// The three numbers are the request and reply lengths of the char-device form, then the single
// length the pass-through form uses both ways. That last one is not always the larger of the first
// two: DRVCMD_EVENT_RESET has 0, 0 and 16. The final flag marks a command whose lengths follow its
// payload. A code that both reads and writes has one row for each access.
constexpr CommandInfo kTable[] = {
    {DRVCMD_IDENTIFY, "DRVCMD_IDENTIFY", Access::kOnly, 0, 10, 10, false},
    {DRVCMD_VERSION_TEXT, "DRVCMD_VERSION_TEXT", Access::kOnly, 0, 2579, 2579, false},
    {AR_SET_OPTIONS, "AR_SET_OPTIONS", Access::kOnly, 32, 0, 32, false},
    {IOC_GET_ERROR_LOG, "IOC_GET_ERROR_LOG", Access::kOnly, 515, 515, 515, false},
    {DRVCMD_ACTIVITY_PROGRESS, "DRVCMD_ACTIVITY_PROGRESS", Access::kOnly, 48, 48, 48, false},
    {DRVCMD_ACTIVITY_CONTROL, "DRVCMD_ACTIVITY_CONTROL", Access::kOnly, 39, 39, 39, false},
    {DRVCMD_ADAPTER_STATUS, "DRVCMD_ADAPTER_STATUS", Access::kOnly, 0, 118, 118, false},
    {DRVCMD_DRIVE_TABLE, "DRVCMD_DRIVE_TABLE", Access::kOnly, 0, 617, 617, false},
    {DRVCMD_ADAPTER_LIST, "DRVCMD_ADAPTER_LIST", Access::kOnly, 0, 160, 160, false},
    {DRVCMD_DRIVER_VERSION, "DRVCMD_DRIVER_VERSION", Access::kOnly, 0, 8, 8, false},
    {DRVCMD_SMART, "DRVCMD_SMART", Access::kOnly, 520, 520, 520, false},
    {DRVCMD_FAIL_DRIVE, "DRVCMD_FAIL_DRIVE", Access::kOnly, 4, 0, 4, false},
    {DRVCMD_DRIVE_44, "DRVCMD_DRIVE_44", Access::kOnly, 4, 0, 4, false},
    {DRVCMD_DRIVE_45, "DRVCMD_DRIVE_45", Access::kOnly, 4, 0, 4, false},
    {DRVCMD_MAKE_HOT_SPARE, "DRVCMD_MAKE_HOT_SPARE", Access::kOnly, 4, 0, 4, false},
    {DRVCMD_RESTORE_DRIVE, "DRVCMD_RESTORE_DRIVE", Access::kOnly, 8, 0, 8, false},
    {DRVCMD_FEATURES, "DRVCMD_FEATURES", Access::kOnly, 0, 36, 36, false},
    {DRVCMD_SBBM_LOG, "DRVCMD_SBBM_LOG", Access::kOnly, 2068, 2068, 2068, false},
    {DRVCMD_DRIVER_INFO, "DRVCMD_DRIVER_INFO", Access::kOnly, 0, 8, 8, false},
    {DRVCMD_EVENT_STATUS, "DRVCMD_EVENT_STATUS", Access::kOnly, 0, 13, 13, false},
    {DRVCMD_EVENT_INFO, "DRVCMD_EVENT_INFO", Access::kOnly, 0, 8, 8, false},
    {DRVCMD_EVENT_RESET, "DRVCMD_EVENT_RESET", Access::kOnly, 0, 0, 16, false},
    {DRVCMD_EVENT_ENTRY, "DRVCMD_EVENT_ENTRY", Access::kOnly, 20, 20, 20, false},
    {DRVCMD_EVENT_CLEAR, "DRVCMD_EVENT_CLEAR", Access::kOnly, 0, 0, 0, false},
    {DRVCMD_TIMED_START, "DRVCMD_TIMED_START", Access::kOnly, 37, 0, 37, false},
    {DRVCMD_TIMED_END, "DRVCMD_TIMED_END", Access::kOnly, 37, 0, 37, false},
    {DRVCMD_DRIVE_121, "DRVCMD_DRIVE_121", Access::kOnly, 37, 0, 37, false},
    {DRVCMD_CONFIG_SECTOR, "DRVCMD_CONFIG_SECTOR", Access::kRead, 516, 516, 516, false},
    {DRVCMD_CONFIG_SECTOR, "DRVCMD_CONFIG_SECTOR", Access::kWrite, 516, 0, 516, false},
    {DRVCMD_SETTINGS_BLOCK, "DRVCMD_SETTINGS_BLOCK", Access::kRead, 1032, 1032, 1032, false},
    {DRVCMD_SETTINGS_BLOCK, "DRVCMD_SETTINGS_BLOCK", Access::kWrite, 1032, 0, 1032, false},
    {DRVCMD_RAW, "DRVCMD_RAW", Access::kOnly, 0, 0, 0, true},
};

// A code named here needs a kRead and a kWrite row in the table; a kOnly row for it would not be
// found, because FindCommand turns kOnly into kRead.
bool HasVariants(uint32_t code) {
  return code == DRVCMD_CONFIG_SECTOR || code == DRVCMD_SETTINGS_BLOCK;
}

// The sub-code of 125 (u16 at 2) or 126 (u32 at 4): 0 read, 1 write.
std::optional<Access> SubCodeAccess(uint32_t code, std::span<const uint8_t> payload) {
  ByteView v(payload);
  uint32_t sub = code == DRVCMD_CONFIG_SECTOR ? v.U16(2) : v.U32(4);
  // Asked after the read, so that a payload too short for its sub-code is refused and not taken
  // for sub-code 0, a read.
  if (!v.ok()) return std::nullopt;
  if (sub == 0) return Access::kRead;
  if (sub == 1) return Access::kWrite;
  return std::nullopt;
}

// The table row a received request names, checked against its lengths.
// `code` is the table code, already mapped from the char-form 15.
const CommandInfo* ResolveRow(std::span<const CommandInfo> table, uint32_t code, Form form,
                              uint32_t in, uint32_t out, uint32_t n,
                              std::span<const uint8_t> payload) {
  Access access = Access::kOnly;
  // The sub-code must choose the row before lengths are compared, since the two accesses differ:
  // in the char form a configuration sector read has 516 in and 516 out, a write 516 in and 0 out.
  if (HasVariants(code)) {
    auto a = SubCodeAccess(code, payload);
    if (!a) return nullptr;
    access = *a;
  }
  const CommandInfo* row = FindCommand(table, code, access);
  if (!row) return nullptr;
  if (row->variableLength) {
    // Matches what LengthsFor gives a variable-length command, whose reply length is 0 in the char
    // form.
    if (form == Form::kCharDevice && out != 0) return nullptr;
    return row;
  }
  if (form == Form::kCharDevice)
    return row->inLength == in && row->outLength == out ? row : nullptr;
  // The pass-through frame has one length for both directions, so `in` and `out` are still 0 here
  // and only `n` can be compared.
  return row->passThroughLength == n ? row : nullptr;
}

}  // namespace

bool EncodeCommandHeader(const CommandHeader& h, std::span<uint8_t> out) {
  if (out.size() < kCommandHeaderSize) return false;
  ByteWriter w(out);
  w.U32(0, h.headerLength);
  w.U32(4, h.reserved);
  w.U32(8, h.commandCode);
  w.U32(12, h.result);
  w.U32(16, h.payloadLength);
  return true;
}

std::optional<CommandHeader> DecodeCommandHeader(std::span<const uint8_t> in) {
  if (in.size() < kCommandHeaderSize) return std::nullopt;
  ByteView v(in);
  CommandHeader h;
  h.headerLength = v.U32(0);
  h.reserved = v.U32(4);
  h.commandCode = v.U32(8);
  h.result = v.U32(12);
  h.payloadLength = v.U32(16);
  return h;
}

std::span<const CommandInfo> CommandTable() { return kTable; }

const CommandInfo* FindCommand(uint32_t code, Access access) {
  return FindCommand(kTable, code, access);
}

const CommandInfo* FindCommand(std::span<const CommandInfo> table, uint32_t code, Access access) {
  // A caller that names no access gets the read row of a two-way command. Asking for read or write
  // on a one-way command finds nothing, with no fallback to its kOnly row.
  if (HasVariants(code) && access == Access::kOnly) access = Access::kRead;
  if (!HasVariants(code) && access != Access::kOnly) return nullptr;
  for (const CommandInfo& c : table)
    if (c.code == code && c.access == access) return &c;
  return nullptr;
}

std::optional<Lengths> LengthsFor(const CommandInfo& cmd, size_t payloadSize) {
  // A variable-length command takes its lengths from the payload: 100 bytes give 100 in, 0 out and
  // 100 for pass-through. For a fixed command the payload size is ignored here, and BuildRequest
  // checks it against the row.
  if (cmd.variableLength) {
    if (payloadSize > kMaxPayload) return std::nullopt;
    uint32_t len = uint32_t(payloadSize);
    return Lengths{len, 0, len};
  }
  return Lengths{cmd.inLength, cmd.outLength, cmd.passThroughLength};
}

// The span points into `buffer`, so it is valid only while this request exists and its buffer is
// not resized. It covers the whole reply area, including any zeros after a shorter reply.
std::span<const uint8_t> CommandRequest::ReplyPayload() const {
  size_t off = form == Form::kCharDevice ? kCharPayloadOffset : kPassThroughReplyPayloadOffset;
  size_t len = form == Form::kCharDevice ? lengths.CharPayload() : lengths.n;
  // The first test keeps the subtraction in the second from wrapping when the buffer ends before
  // the offset.
  if (off > buffer.size() || len > buffer.size() - off) return {};
  return std::span<const uint8_t>(buffer).subspan(off, len);
}

uint32_t CommandRequest::ReplyResult() const {
  ByteView v(buffer.data(), buffer.size());
  return v.U32(form == Form::kCharDevice ? kCharResultOffset : kPassThroughResultOffset);
}

CommandHeader CommandRequest::ReplyHeader() const {
  size_t off = form == Form::kCharDevice ? kCharHeaderOffset : kPassThroughReplyHeaderOffset;
  // A buffer too short for the header gives a default CommandHeader, not an error.
  if (off > buffer.size()) return {};
  return DecodeCommandHeader(std::span<const uint8_t>(buffer).subspan(off))
      .value_or(CommandHeader{});
}

std::optional<Bytes> NewCharDeviceRequest(uint32_t in, uint32_t out) {
  // Request and reply share one area, sized for the larger. DRVCMD_FAIL_DRIVE, with 4 in and 0
  // out, gets 4 payload bytes, while the two length words below still state each direction
  // separately, header included.
  uint32_t m = in > out ? in : out;
  if (m > kMaxPayload) return std::nullopt;
  Bytes b(m + kCharOverhead, 0);
  ByteWriter w(b);
  w.U32(0, in + kCommandHeaderSize);
  w.U32(4, out + kCommandHeaderSize);
  w.U32(8, 1);
  w.Copy(12, kSignature.data(), kSignature.size());
  CommandHeader h;
  h.payloadLength = m;
  EncodeCommandHeader(h, std::span<uint8_t>(b).subspan(kCharHeaderOffset));
  return b;
}

bool FillPassThroughRequest(std::span<uint8_t> buffer, uint32_t n) {
  // The buffer must have the fixed size exactly, however small `n` is. It is cleared before use,
  // so nothing it held earlier goes out with the request.
  if (buffer.size() != kPassThroughBufferSize || n > kMaxPayload) return false;
  std::fill(buffer.begin(), buffer.end(), uint8_t(0));
  ByteWriter w(buffer);
  w.U32(0, n + kCommandHeaderSize);
  w.U32(4, n + kCommandHeaderSize);
  w.U8(8, kPassThroughOpcode);
  CommandHeader h;
  h.payloadLength = n;
  EncodeCommandHeader(h, buffer.subspan(kPassThroughHeaderOffset));
  return true;
}

std::optional<CommandRequest> BuildRequest(Form form, uint32_t code,
                                           std::span<const uint8_t> payload, Access access) {
  return BuildRequest(kTable, form, code, payload, access);
}

std::optional<CommandRequest> BuildRequest(std::span<const CommandInfo> table, Form form,
                                           uint32_t code, std::span<const uint8_t> payload,
                                           Access access) {
  const CommandInfo* cmd = FindCommand(table, code, access);
  if (!cmd) return std::nullopt;
  auto lengths = LengthsFor(*cmd, payload.size());
  // Too long a payload is refused, while a shorter one is accepted and the rest of its area stays
  // zero. A fixed command with request length 0, such as DRVCMD_ADAPTER_STATUS, therefore takes
  // only an empty payload.
  if (!lengths || payload.size() > lengths->in) return std::nullopt;

  CommandRequest r;
  r.form = form;
  r.command = code;
  r.lengths = *lengths;
  size_t codeOff, payloadOff;
  uint32_t wireCode = code;
  if (form == Form::kCharDevice) {
    auto b = NewCharDeviceRequest(lengths->in, lengths->out);
    if (!b) return std::nullopt;
    r.ioctlRequest = kCharDeviceIoctl;
    r.buffer = std::move(*b);
    codeOff = kCharHeaderOffset + 8;
    payloadOff = kCharPayloadOffset;
    // Only the word in the frame changes; `r.command` keeps the table code.
    if (code == DRVCMD_EVENT_ENTRY) wireCode = kCharDeviceEventEntryCode;
  } else {
    r.ioctlRequest = kPassThroughIoctl;
    r.buffer.resize(kPassThroughBufferSize);
    if (!FillPassThroughRequest(r.buffer, lengths->n)) return std::nullopt;
    codeOff = kPassThroughHeaderOffset + 8;
    payloadOff = kPassThroughPayloadOffset;
  }
  // Code and payload go in last, because the helpers for both forms lay down a fresh frame with a
  // header of their own.
  ByteWriter w(r.buffer);
  w.U32(codeOff, wireCode);
  if (!payload.empty()) w.Copy(payloadOff, payload.data(), payload.size());
  return r;
}

std::optional<ReceivedCommand> ParseRequest(unsigned long ioctlRequest,
                                            std::span<const uint8_t> buffer, ParseError* error) {
  return ParseRequest(kTable, ioctlRequest, buffer, error);
}

std::optional<ReceivedCommand> ParseRequest(std::span<const CommandInfo> table,
                                            unsigned long ioctlRequest,
                                            std::span<const uint8_t> buffer, ParseError* error) {
  if (error) *error = ParseError::kNone;
  auto fail = [error](ParseError e) {
    if (error) *error = e;
    return std::optional<ReceivedCommand>();
  };
  ByteView v(buffer);
  ReceivedCommand rc;
  size_t headerOff = 0;
  size_t payloadOff = 0;
  uint32_t in = 0, out = 0, n = 0;

  if (ioctlRequest == kCharDeviceIoctl) {
    rc.form = Form::kCharDevice;
    if (buffer.size() < kCharOverhead) return fail(ParseError::kShortBuffer);
    if (v.U32(8) != 1 || std::memcmp(buffer.data() + 12, kSignature.data(), kSignature.size()))
      return fail(ParseError::kBadFrame);
    uint32_t inWord = v.U32(0), outWord = v.U32(4);
    // The length words include the header, so a smaller one is refused before the subtraction,
    // which is unsigned and would wrap: with a 20-byte header, 19 would turn into 4294967295.
    if (inWord < kCommandHeaderSize || outWord < kCommandHeaderSize)
      return fail(ParseError::kBadFrame);
    in = inWord - kCommandHeaderSize;
    out = outWord - kCommandHeaderSize;
    n = std::max(in, out);
    if (n > kMaxPayload) return fail(ParseError::kBadFrame);
    if (buffer.size() < kCharOverhead + n) return fail(ParseError::kShortBuffer);
    headerOff = kCharHeaderOffset;
    payloadOff = kCharPayloadOffset;
  } else if (ioctlRequest == kPassThroughIoctl) {
    rc.form = Form::kPassThrough;
    if (buffer.size() < kPassThroughPayloadOffset) return fail(ParseError::kShortBuffer);
    uint32_t sent = v.U32(0), back = v.U32(4);
    // FillPassThroughRequest writes the same length into both words, so two different ones cannot
    // come from it.
    if (sent != back || sent < kCommandHeaderSize || v.U8(8) != kPassThroughOpcode)
      return fail(ParseError::kBadFrame);
    n = sent - kCommandHeaderSize;
    if (n > kMaxPayload) return fail(ParseError::kBadFrame);
    if (buffer.size() < kPassThroughPayloadOffset + n) return fail(ParseError::kShortBuffer);
    headerOff = kPassThroughHeaderOffset;
    payloadOff = kPassThroughPayloadOffset;
  } else {
    return fail(ParseError::kUnknownIoctl);
  }

  CommandHeader h = *DecodeCommandHeader(buffer.subspan(headerOff));
  // The inner header must agree with the outer length words. In the char form its payload length
  // is the larger of the two directions, as NewCharDeviceRequest writes it.
  if (h.headerLength != kCommandHeaderSize || h.payloadLength != n)
    return fail(ParseError::kBadHeader);
  // This is the whole shared area, not just the request part: an adapter status request in the
  // char form, with 0 in and 118 out, yields 118 payload bytes.
  auto payload = buffer.subspan(payloadOff, n);

  rc.wireCode = h.commandCode;
  uint32_t code = h.commandCode;
  if (rc.form == Form::kCharDevice) {
    // 105 travels as 15 here; only the input length tells it from the drive table.
    if (code == DRVCMD_EVENT_ENTRY) return fail(ParseError::kUnknownCommand);
    // Wire code 15 with 20 request bytes becomes the event entry; with 0 it keeps its code and
    // matches the drive table's row.
    if (code == kCharDeviceEventEntryCode && in == 20) code = DRVCMD_EVENT_ENTRY;
  }
  const CommandInfo* row = ResolveRow(table, code, rc.form, in, out, n, payload);
  if (!row) return fail(ParseError::kUnknownCommand);

  // The table code is for the receiver to act on; `wireCode` keeps the code as it arrived, and
  // WriteReply sends that one back.
  rc.command = code;
  rc.access = row->access;
  // A variable-length row holds zeros, so the received length stands in for them and WriteReply
  // can size its area from it.
  rc.lengths = row->variableLength ? Lengths{n, 0, n}
                                   : Lengths{row->inLength, row->outLength, row->passThroughLength};
  // Copied, so the command stays usable after the caller reuses the buffer for the reply.
  rc.payload.assign(payload.begin(), payload.end());
  return rc;
}

bool WriteReply(const ReceivedCommand& cmd, std::span<uint8_t> buffer,
                std::span<const uint8_t> payload, uint32_t result) {
  bool charForm = cmd.form == Form::kCharDevice;
  size_t area = charForm ? cmd.lengths.CharPayload() : cmd.lengths.n;
  size_t headerOff = charForm ? kCharHeaderOffset : kPassThroughReplyHeaderOffset;
  size_t payloadOff = charForm ? kCharPayloadOffset : kPassThroughReplyPayloadOffset;
  // Both sizes are tested before the first write, so a refused reply leaves the buffer as it was.
  if (payload.size() > area || buffer.size() < payloadOff + area) return false;

  Bytes copy(payload.begin(), payload.end());  // the payload may live in `buffer`
  CommandHeader h;
  h.commandCode = cmd.wireCode;
  h.result = result;
  h.payloadLength = uint32_t(area);
  EncodeCommandHeader(h, buffer.subspan(headerOff));
  // Clears the full area first, so that a reply shorter than it ends in zeros and not in leftover
  // request bytes.
  std::fill_n(buffer.begin() + payloadOff, area, uint8_t(0));
  std::copy(copy.begin(), copy.end(), buffer.begin() + payloadOff);
  return true;
}

}  // namespace orvik::command_wire
