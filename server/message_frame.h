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
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/bytes.h"

namespace orvik {

inline constexpr size_t kHeaderSize = 44;
inline constexpr size_t kMaxDataSize = 2048;
inline constexpr size_t kMaxMessageSize = kHeaderSize + kMaxDataSize;
inline constexpr size_t kClientIdSize = 16;
inline constexpr size_t kDataLengthOffset = 32;

// Copies a data area (the two may overlap). Most are a few words: those are
// moved inline, not by a library call per frame.
inline void CopyData(uint8_t* to, const uint8_t* from, size_t n) {
  if (n > 16) {
    std::memmove(to, from, n);
  } else if (n >= 8) {
    const uint64_t head = LoadU64(from), tail = LoadU64(from + n - 8);
    StoreU64(to, head);
    StoreU64(to + n - 8, tail);
  } else if (n >= 4) {
    const uint32_t head = LoadU32(from), tail = LoadU32(from + n - 4);
    StoreU32(to, head);
    StoreU32(to + n - 4, tail);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// The data length a header announces, read where the frame has it.
inline uint32_t AnnouncedDataLength(const uint8_t* header) {
  return LoadU32(header + kDataLengthOffset);
}
// The size of the frame at `data` when all of it has arrived and its data
// length is within limits; 0 otherwise (incomplete, or to be refused).
inline size_t WholeFrameSize(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return 0;
  const uint32_t length = AnnouncedDataLength(data);
  return length <= kMaxDataSize && size >= kHeaderSize + length ? kHeaderSize + length : 0;
}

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

// Inline: every request and reply passes through both.
inline void EncodeHeader(const MessageHeader& h, uint8_t* out /* kHeaderSize bytes */) {
  StoreU32(out + 0, uint32_t(h.destination));
  StoreU32(out + 4, uint32_t(h.source));
  std::memcpy(out + 8, h.clientId.data(), kClientIdSize);
  StoreU32(out + 24, uint32_t(h.packetNumber));
  StoreU32(out + 28, uint32_t(h.functionCode));
  StoreU32(out + kDataLengthOffset, h.dataLength);
  StoreU32(out + 36, uint32_t(h.status));
  StoreU32(out + 40, uint32_t(h.reserved));
}
// On a little-endian host the header's fields lie in memory as on the wire.
inline constexpr bool kHeaderInWireLayout =
    std::endian::native == std::endian::little && sizeof(MessageHeader) == kHeaderSize &&
    offsetof(MessageHeader, clientId) == 8 && offsetof(MessageHeader, packetNumber) == 24 &&
    offsetof(MessageHeader, reserved) == 40;

inline void DecodeHeader(const uint8_t* in /* kHeaderSize bytes */, MessageHeader& h) {
  if constexpr (kHeaderInWireLayout) {
    std::memcpy(&h, in, kHeaderSize);
    return;
  }
  h.destination = int32_t(LoadU32(in + 0));
  h.source = int32_t(LoadU32(in + 4));
  std::memcpy(h.clientId.data(), in + 8, kClientIdSize);
  h.packetNumber = int32_t(LoadU32(in + 24));
  h.functionCode = int32_t(LoadU32(in + 28));
  h.dataLength = AnnouncedDataLength(in);
  h.status = int32_t(LoadU32(in + 36));
  h.reserved = int32_t(LoadU32(in + 40));
}
inline MessageHeader DecodeHeader(const uint8_t* in /* kHeaderSize bytes */) {
  MessageHeader h;
  DecodeHeader(in, h);
  return h;
}

struct Message {
  MessageHeader header;
  std::array<uint8_t, kMaxDataSize> data{};
  // Not on the wire: the server sets it for a request whose peer is a
  // loopback socket owned by root (requests only root may make).
  bool fromRootPeer = false;
  // Not on the wire: a reply whose data bytes are kept elsewhere (a cached
  // reply, valid until the next request is served) points at them here
  // instead of copying them into `data`. The reply builders clear it.
  const uint8_t* sharedData = nullptr;

  // The data bytes the header announces (never more than the data area).
  std::span<const uint8_t> payload() const {
    return {sharedData ? sharedData : data.data(),
            header.dataLength < kMaxDataSize ? header.dataLength : kMaxDataSize};
  }
};

// Appends the header and the announced data bytes. false, and nothing
// appended, when the header announces more than the data area holds.
bool AppendMessage(const Message& message, Bytes& out);

// Parameter words 1 and 2 (data bytes 0..3 and 4..7), or -1 when the data is
// too short to hold them.
inline int32_t GetParameter1(const Message& request) {
  return request.header.dataLength > 3 ? int32_t(LoadU32(request.data.data())) : -1;
}
inline int32_t GetParameter2(const Message& request) {
  return request.header.dataLength > 7 ? int32_t(LoadU32(request.data.data() + 4)) : -1;
}

}  // namespace orvik
