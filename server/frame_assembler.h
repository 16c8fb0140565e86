// Reassembles frames from a byte stream that arrives in arbitrary pieces.
// It keeps only the frame in progress (at most one full message), so a
// connection costs the same however its peer splits or withholds bytes.
#pragma once

#include <cstddef>
#include <cstdint>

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

  // Takes bytes up to the end of the current frame. After kComplete the next
  // call starts a new frame. After kOversize nothing more is taken until
  // Reset(); message().header holds the offending header.
  Step Feed(const uint8_t* data, size_t size);

  // True when no byte of an unfinished frame is held.
  bool empty() const { return have_ == 0 || complete_; }
  // Bytes of the unfinished frame held so far.
  size_t pending() const { return complete_ ? 0 : have_; }
  const Message& message() const { return message_; }
  // Marks every frame of this stream as coming from a root peer (or not).
  void set_fromRootPeer(bool root) { message_.fromRootPeer = root; }
  void Reset();

 private:
  Message message_;
  uint8_t header_[kHeaderSize];
  size_t have_ = 0;  // bytes of the current frame received, header included
  bool complete_ = false;
  bool oversize_ = false;
};

}  // namespace orvik
