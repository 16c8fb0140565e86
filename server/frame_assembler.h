// Reassembles frames from a byte stream that arrives in arbitrary pieces.
// It keeps only the frame in progress (at most one full message), so a
// connection costs the same however its peer splits or withholds bytes. The
// data area is allocated when a header is complete and can be given back
// between frames, so an idle connection holds no message buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/message_frame.h"

namespace orvik {

class FrameAssembler {
 public:
  enum class Event {
    kNeedMore,  // every byte offered was taken; the frame is not complete
    kComplete,  // message() holds a whole frame
    kOversize,  // the header announces more than kMaxDataSize; the stream is out of step
  };
  struct Step {
    size_t consumed;
    Event event;
  };

  // A frame that lies whole at `data` (within limits), decoded into
  // `message` without passing through an assembler's buffer: its size, or 0
  // when it is not whole or is oversize (then Feed takes its bytes). Only
  // between frames (empty()).
  static size_t DecodeWhole(const uint8_t* data, size_t size, Message& message) {
    const size_t whole = WholeFrameSize(data, size);
    if (whole == 0) return 0;
    DecodeHeader(data, message.header);
    CopyData(message.data.data(), data + kHeaderSize, whole - kHeaderSize);
    return whole;
  }

  // Takes bytes up to the end of the current frame. After kComplete the next
  // call starts a new frame. After kOversize nothing more is taken until
  // Reset(); message().header holds the offending header.
  Step Feed(const uint8_t* data, size_t size);

  // True when no byte of an unfinished frame is held.
  bool empty() const { return have_ == 0 || complete_; }
  // Bytes of the unfinished frame held so far.
  size_t pending() const { return complete_ ? 0 : have_; }
  // Valid after kComplete or kOversize, until the next Feed or Release.
  const Message& message() const { return *message_; }
  // Marks the frame in progress as coming from a root peer (or not).
  void set_fromRootPeer(bool root) {
    if (message_) message_->fromRootPeer = root;
  }
  void Reset();

  // The buffer to use for the next frame instead of a new allocation.
  void Adopt(std::unique_ptr<Message> buffer);
  bool holdsBuffer() const { return message_ != nullptr; }
  // Gives the buffer back; only between frames (empty()).
  std::unique_ptr<Message> Release();

 private:
  std::unique_ptr<Message> message_;
  uint8_t header_[kHeaderSize];
  uint32_t have_ = 0;  // bytes of the current frame received, header included
  bool complete_ = false;
  bool oversize_ = false;
};

}  // namespace orvik
