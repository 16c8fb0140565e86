/*
 * Builds one message at a time from pieces of a stream. Feed gathers and decodes the header, then
 * copies the data area, and reports how many bytes it used so that the caller can offer the rest
 * again.
 */
#include "server/frame_assembler.h"

#include <algorithm>
#include <cstring>

namespace orvik {

void FrameAssembler::Reset() {
  have_ = 0;
  complete_ = false;
  oversize_ = false;
}

void FrameAssembler::Adopt(std::unique_ptr<Message> buffer) {
  if (!message_) message_ = std::move(buffer);
}

std::unique_ptr<Message> FrameAssembler::Release() {
  if (!empty()) return nullptr;
  // Clears complete_ as well, so no finished frame is reported once its buffer has gone.
  Reset();
  return std::move(message_);
}

FrameAssembler::Step FrameAssembler::Feed(const uint8_t* data, size_t size) {
  if (oversize_) return {0, Event::kOversize};
  if (complete_) Reset();
  size_t used = 0;
  if (have_ < kHeaderSize) {
    const uint8_t* header = data;
    // A header that arrives whole is decoded where it lies; only a split one is collected in
    // header_.
    if (have_ > 0 || size < kHeaderSize) {
      size_t n = std::min(kHeaderSize - have_, size);
      std::memcpy(header_ + have_, data, n);
      have_ += uint32_t(n);
      used = n;
      if (have_ < kHeaderSize) return {used, Event::kNeedMore};
      header = header_;
    } else {
      have_ = kHeaderSize;
      used = kHeaderSize;
    }
    if (!message_) message_ = std::make_unique<Message>();
    message_->header = DecodeHeader(header);
    // Limit before buffering: nothing past the data area is ever read.
    if (message_->header.dataLength > kMaxDataSize) {
      oversize_ = true;
      return {used, Event::kOversize};
    }
  }
  const size_t want = kHeaderSize + message_->header.dataLength;
  // Stops at the frame's end: with a dataLength of 10 and 14 bytes after the header, 10 are copied
  // and 4 left for the next call.
  const size_t n = std::min(want - have_, size - used);
  std::memcpy(message_->data.data() + (have_ - kHeaderSize), data + used, n);
  have_ += uint32_t(n);
  used += n;
  if (have_ < want) return {used, Event::kNeedMore};
  complete_ = true;
  return {used, Event::kComplete};
}

}  // namespace orvik
