#include "server/message_frame.h"

namespace orvik {

void EncodeHeader(const MessageHeader& h, uint8_t* out) {
  ByteWriter w(out, kHeaderSize);
  w.I32(0, h.destination);
  w.I32(4, h.source);
  w.Copy(8, h.clientId.data(), kClientIdSize);
  w.I32(24, h.packetNumber);
  w.I32(28, h.functionCode);
  w.U32(kDataLengthOffset, h.dataLength);
  w.I32(36, h.status);
  w.I32(40, h.reserved);
}

MessageHeader DecodeHeader(const uint8_t* in) {
  ByteView v(in, kHeaderSize);
  MessageHeader h;
  h.destination = v.I32(0);
  h.source = v.I32(4);
  v.CopyTo(8, h.clientId.data(), kClientIdSize);
  h.packetNumber = v.I32(24);
  h.functionCode = v.I32(28);
  h.dataLength = AnnouncedDataLength(in);
  h.status = v.I32(36);
  h.reserved = v.I32(40);
  return h;
}

bool AppendMessage(const Message& message, Bytes& out) {
  if (message.header.dataLength > kMaxDataSize) return false;
  // Appended, not resized and overwritten: nothing is zeroed first.
  uint8_t header[kHeaderSize];
  EncodeHeader(message.header, header);
  out.insert(out.end(), header, header + kHeaderSize);
  const std::span<const uint8_t> data = message.payload();
  out.insert(out.end(), data.begin(), data.end());
  return true;
}

int32_t GetParameter1(const Message& request) {
  return request.header.dataLength > 3 ? int32_t(LoadU32(request.data.data())) : -1;
}

int32_t GetParameter2(const Message& request) {
  return request.header.dataLength > 7 ? int32_t(LoadU32(request.data.data() + 4)) : -1;
}

}  // namespace orvik
