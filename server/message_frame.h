// The management protocol's frame: a 44-byte header and at most 2048 data
// bytes, every integer little-endian. Requests and replies share the layout,
// and the daemon, the client library and the console all use this one codec.
//
//   off size field
//     0    4 destination     (reply: the request's source)
//     4    4 source          (request: client handle; reply: -1)
//     8   16 client id       (reply: zero)
//    24    4 packet number   (echoed)
//    28    4 function code   (echoed)
//    32    4 data length     (unsigned, 0..2048)
//    36    4 status          (reply: 0 success, 1 failure)
//    40    4 reserved        (reply: 0)
//    44    n data
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"

namespace orvik {

inline constexpr size_t kHeaderSize = 44;
inline constexpr size_t kMaxDataSize = 2048;
inline constexpr size_t kMaxMessageSize = kHeaderSize + kMaxDataSize;
inline constexpr size_t kClientIdSize = 16;

using ClientId = std::array<uint8_t, kClientIdSize>;

struct MessageHeader {
  int32_t destination = 0;
  int32_t source = 0;
  ClientId clientId{};
  int32_t packetNumber = 0;
  int32_t functionCode = 0;
  uint32_t dataLength = 0;
  int32_t status = 0;
  int32_t reserved = 0;
};

void EncodeHeader(const MessageHeader& header, uint8_t* out /* kHeaderSize bytes */);
MessageHeader DecodeHeader(const uint8_t* in /* kHeaderSize bytes */);

struct Message {
  MessageHeader header;
  std::array<uint8_t, kMaxDataSize> data{};
  // Not on the wire: the server sets it for a request whose peer is a
  // loopback socket owned by root (requests only root may make).
  bool fromRootPeer = false;

  // The data bytes the header announces (never more than the data area).
  std::span<const uint8_t> payload() const {
    return {data.data(), header.dataLength < kMaxDataSize ? header.dataLength : kMaxDataSize};
  }
};

// Appends the header and the announced data bytes. false, and nothing
// appended, when the header announces more than the data area holds.
bool AppendMessage(const Message& message, Bytes& out);

// Parameter words 1 and 2 (data bytes 0..3 and 4..7), or -1 when the data is
// too short to hold them.
int32_t GetParameter1(const Message& request);
int32_t GetParameter2(const Message& request);

}  // namespace orvik
