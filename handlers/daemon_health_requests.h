// Handler group 9: the daemon's own health (codes 801 to 803): whether the
// driver answers, and the test alert. A window of its own, so no other
// code's reply depends on it.
//
// Runs on the main thread with the database lock held by the caller.
#pragma once

#include "handlers/handler_context.h"
#include "handlers/request_table.h"

namespace orvik {

class DaemonHealthRequests final : public TableGroup {
 public:
  explicit DaemonHealthRequests(HandlerContext& ctx);
};

}  // namespace orvik
