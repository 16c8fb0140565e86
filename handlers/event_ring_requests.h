// Handler group 8: the ring of the 32 most recent operation events (codes
// 701 to 703). An event is readable while its 1-based number lies in the
// ring's window.
//
// Runs on the main thread with the database lock held by the caller; reads
// of the ring are serialized with posting by the ring itself.
#pragma once

#include "handlers/handler_context.h"
#include "handlers/request_table.h"

namespace orvik {

class EventRingRequests final : public TableGroup {
 public:
  explicit EventRingRequests(HandlerContext& ctx);
};

}  // namespace orvik
