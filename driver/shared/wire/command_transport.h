// Command transport of the MP133 (and MP) driver: the 20-byte command header,
// the command table, and the two request forms.
//
// Character-device form (ioctl 0x40046D01 on /dev/quoridedev), one buffer of
// m + 63 bytes where m = max(in, out):
//   0  u32 in + 20        4  u32 out + 20        8  u32 1
//   12 "QUORNIT\0"        20 22 zero bytes
//   42 CommandHeader (payload length m; the reply header replaces it)
//   62 m bytes payload (the reply payload is written to the same place)
//   62+m one spare zero byte
// The event-entry command travels with code 15 in this form; the driver tells
// it from the drive table (also 15) by its input length (20 against 0).
//
// SCSI pass-through form (ioctl 1, SCSI_IOCTL_SEND_COMMAND, on /dev/sdX), one
// 4114-byte buffer with n the command's pass-through length (n <= 4076):
//   0  u32 n + 20         4  u32 n + 20
//   8  0xE0 and nine zero bytes (vendor-specific 10-byte SCSI command)
//   18 CommandHeader (payload length n)      38 n bytes request payload
// The reply is n + 20 bytes written from offset 8: header at 8, payload at 28.
//
// The reply header's result word (header offset 12) is at buffer offset 54 in
// the character-device form and 20 in the pass-through form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace orvik::command_wire {

// Command codes.
inline constexpr uint32_t DRVCMD_IDENTIFY = 1;
inline constexpr uint32_t DRVCMD_VERSION_TEXT = 2;
inline constexpr uint32_t AR_SET_OPTIONS = 3;
inline constexpr uint32_t IOC_GET_ERROR_LOG = 4;
inline constexpr uint32_t DRVCMD_ACTIVITY_PROGRESS = 10;
inline constexpr uint32_t DRVCMD_ACTIVITY_CONTROL = 11;
inline constexpr uint32_t DRVCMD_ADAPTER_STATUS = 14;
inline constexpr uint32_t DRVCMD_DRIVE_TABLE = 15;
inline constexpr uint32_t DRVCMD_ADAPTER_LIST = 18;
inline constexpr uint32_t DRVCMD_DRIVER_VERSION = 21;
inline constexpr uint32_t DRVCMD_SMART = 22;
inline constexpr uint32_t DRVCMD_FAIL_DRIVE = 42;
inline constexpr uint32_t DRVCMD_DRIVE_44 = 44;
inline constexpr uint32_t DRVCMD_DRIVE_45 = 45;
inline constexpr uint32_t DRVCMD_MAKE_HOT_SPARE = 46;
inline constexpr uint32_t DRVCMD_RESTORE_DRIVE = 55;
inline constexpr uint32_t DRVCMD_FEATURES = 57;
inline constexpr uint32_t DRVCMD_SBBM_LOG = 58;
inline constexpr uint32_t DRVCMD_DRIVER_INFO = 101;
inline constexpr uint32_t DRVCMD_EVENT_STATUS = 102;
inline constexpr uint32_t DRVCMD_EVENT_INFO = 103;
inline constexpr uint32_t DRVCMD_EVENT_RESET = 104;
inline constexpr uint32_t DRVCMD_EVENT_ENTRY = 105;
inline constexpr uint32_t DRVCMD_EVENT_CLEAR = 107;
inline constexpr uint32_t DRVCMD_TIMED_START = 115;
inline constexpr uint32_t DRVCMD_TIMED_END = 116;
inline constexpr uint32_t DRVCMD_DRIVE_121 = 121;
inline constexpr uint32_t DRVCMD_CONFIG_SECTOR = 125;
inline constexpr uint32_t DRVCMD_SETTINGS_BLOCK = 126;
inline constexpr uint32_t DRVCMD_RAW = 127;

// The code the event-entry command carries in the character-device form.
inline constexpr uint32_t kCharDeviceEventEntryCode = 15;

inline constexpr unsigned long kCharDeviceIoctl = 0x40046D01;
inline constexpr unsigned long kPassThroughIoctl = 1;

inline constexpr size_t kCommandHeaderSize = 20;
inline constexpr size_t kCharHeaderOffset = 42;
inline constexpr size_t kCharPayloadOffset = 62;
inline constexpr size_t kCharResultOffset = 54;
inline constexpr size_t kCharOverhead = 63;  // everything but the payload
inline constexpr size_t kPassThroughBufferSize = 4114;
inline constexpr size_t kPassThroughHeaderOffset = 18;
inline constexpr size_t kPassThroughPayloadOffset = 38;
inline constexpr size_t kPassThroughReplyHeaderOffset = 8;
inline constexpr size_t kPassThroughReplyPayloadOffset = 28;
inline constexpr size_t kPassThroughResultOffset = 20;
inline constexpr uint8_t kPassThroughOpcode = 0xE0;
// Largest payload of any command. The pass-through buffer holds no more; the
// character-device form keeps the same bound so both forms carry the same
// commands.
inline constexpr size_t kMaxPayload = 4076;

struct CommandHeader {
  uint32_t headerLength = kCommandHeaderSize;
  uint32_t reserved = 0;
  uint32_t commandCode = 0;
  uint32_t result = 0;  // 0 in requests; the command result word in replies
  uint32_t payloadLength = 0;
};

// false when `out` is shorter than 20 bytes.
bool EncodeCommandHeader(const CommandHeader& h, std::span<uint8_t> out);
// nullopt when `in` is shorter than 20 bytes.
std::optional<CommandHeader> DecodeCommandHeader(std::span<const uint8_t> in);

enum class Form : uint8_t { kCharDevice, kPassThrough };

// Commands 125 and 126 have a read and a write variant with different
// character-device output lengths; every other command has one.
enum class Access : uint8_t { kOnly, kRead, kWrite };

struct CommandInfo {
  uint32_t code;
  const char* name;
  Access access;
  uint32_t inLength;           // character-device input length
  uint32_t outLength;          // character-device output length
  uint32_t passThroughLength;  // n
  bool variableLength;         // 127: in = n = the payload's length, out 0
};

std::span<const CommandInfo> CommandTable();
// For 125 and 126 pass kRead or kWrite; kOnly finds their read row. nullptr
// for an unknown code.
const CommandInfo* FindCommand(uint32_t code, Access access = Access::kOnly);
// The same in another generation's table of this format (the MP driver's).
const CommandInfo* FindCommand(std::span<const CommandInfo> table, uint32_t code,
                               Access access = Access::kOnly);

struct Lengths {
  uint32_t in = 0;                                              // character-device input length
  uint32_t out = 0;                                             // character-device output length
  uint32_t n = 0;                                               // pass-through length
  uint32_t CharPayload() const { return in > out ? in : out; }  // m
};

// Lengths of one request of `cmd` carrying `payloadSize` bytes: the table's,
// or for 127 the payload's; nullopt only for 127 above kMaxPayload.
std::optional<Lengths> LengthsFor(const CommandInfo& cmd, size_t payloadSize);

// ---- Daemon side ----

// A request buffer ready for ioctl(fd, ioctlRequest, buffer.data()); after the
// call the reply is read from the same buffer.
struct CommandRequest {
  Form form = Form::kCharDevice;
  unsigned long ioctlRequest = 0;
  uint32_t command = 0;  // table code (105 also in the character-device form)
  Lengths lengths;
  Bytes buffer;

  // The reply payload's place: m bytes at 62, or n bytes at 28.
  std::span<const uint8_t> ReplyPayload() const;
  // The reply header's result word (offset 54 or 20).
  uint32_t ReplyResult() const;
  CommandHeader ReplyHeader() const;
};

// The character-device request without command code and payload: m + 63
// zero bytes with the three words, the signature and the header (payload
// length m). nullopt when m exceeds kMaxPayload.
std::optional<Bytes> NewCharDeviceRequest(uint32_t in, uint32_t out);
// Zero-fills a 4114-byte buffer and writes the two lengths, the 0xE0 command
// byte, the header length and payload length n. false (buffer untouched) when
// the buffer is not 4114 bytes or n exceeds kMaxPayload.
bool FillPassThroughRequest(std::span<uint8_t> buffer, uint32_t n);

// A whole request: the frame of `form`, the command code (15 for the event
// entry in the character-device form) and the payload.
// nullopt for an unknown command or a payload longer than the command's
// input length (in both forms). Bytes of the payload area the caller does not
// give are zero, so 104 carries its 16 zero bytes in the pass-through form.
std::optional<CommandRequest> BuildRequest(Form form, uint32_t code,
                                           std::span<const uint8_t> payload,
                                           Access access = Access::kOnly);
// The same with the rows of another generation's table.
std::optional<CommandRequest> BuildRequest(std::span<const CommandInfo> table, Form form,
                                           uint32_t code, std::span<const uint8_t> payload,
                                           Access access = Access::kOnly);

// ---- Driver (simulator) side ----

enum class ParseError : uint8_t {
  kNone,
  kUnknownIoctl,    // neither 0x40046D01 nor 1
  kShortBuffer,     // the buffer ends before the layout does
  kBadFrame,        // signature, marker word, SCSI command bytes or lengths
  kBadHeader,       // header length not 20 or payload length not as framed
  kUnknownCommand,  // no such code, or lengths that fit none of its rows
};

struct ReceivedCommand {
  Form form = Form::kCharDevice;
  uint32_t wireCode = 0;          // as in the header (15 for the char-form event entry)
  uint32_t command = 0;           // table code
  Access access = Access::kOnly;  // kRead/kWrite for 125 and 126
  Lengths lengths;
  Bytes payload;  // the request payload (m or n bytes)
};

// Parses the whole ioctl buffer. For 125 and 126 the access comes from the
// sub-code in the payload (u16 at 2 or u32 at 4: 0 read, 1 write); another
// sub-code, or character-device lengths of the other variant, is
// kUnknownCommand.
std::optional<ReceivedCommand> ParseRequest(unsigned long ioctlRequest,
                                            std::span<const uint8_t> buffer,
                                            ParseError* error = nullptr);
// The same against another generation's table.
std::optional<ReceivedCommand> ParseRequest(std::span<const CommandInfo> table,
                                            unsigned long ioctlRequest,
                                            std::span<const uint8_t> buffer,
                                            ParseError* error = nullptr);

// Writes the reply header (code as received, `result`, payload length as in
// the request) and `payload` where the daemon reads them; the rest of the
// reply payload area is zeroed. false when the payload is longer than the
// area (m or n bytes) or the buffer is too short; the buffer is then unchanged.
bool WriteReply(const ReceivedCommand& cmd, std::span<uint8_t> buffer,
                std::span<const uint8_t> payload, uint32_t result = 0);

}  // namespace orvik::command_wire
