// The contract between the dispatcher and the nine handler groups.
#pragma once

#include <array>
#include <cstdint>

#include "server/message_frame.h"

namespace orvik {

struct CodeWindow {
  int32_t first;
  int32_t last;
  bool Contains(int32_t code) const { return code >= first && code <= last; }
};

// The groups' windows in the order the dispatcher tries them: logical drives,
// physical drives, controllers, activity log, settings and system, controller
// event log, index-based requests, event ring, daemon health (the daemon's
// own codes, in a window no other group comes near).
inline constexpr std::array<CodeWindow, 9> kHandlerGroupWindows = {{
    {101, 169},
    {301, 344},
    {201, 254},
    {401, 403},
    {501, 551},
    {601, 606},
    {1001, 1026},
    {701, 703},
    {801, 803},
}};

class RequestGroup {
 public:
  virtual ~RequestGroup() = default;

  // The codes this group's table covers; it is offered only these.
  virtual CodeWindow window() const = 0;

  // true when the code is one this group serves: the reply has been filled
  // through the reply builders (a failed operation is reported in it).
  // false, with the reply untouched, for a code it does not serve (a gap in
  // its window). Runs on the main thread; never sends anything itself.
  virtual bool Handle(const Message& request, Message& reply) = 0;

  // The same within a batch (the requests of one read from one
  // connection): what the group takes for a request, the database lock, may
  // stay taken for the next request of the batch it serves, until EndBatch.
  // A group that takes nothing serves it as Handle.
  virtual bool HandleInBatch(const Message& request, Message& reply) = 0;
  virtual void EndBatch() {}
};

}  // namespace orvik
