#include "server/message_frame.h"

namespace orvik {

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

}  // namespace orvik
