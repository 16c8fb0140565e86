// Handler group 3: the requests about controllers and channels (codes 201
// to 254): identification values and texts, versions, the raw command
// pass-through and single fields of the controller settings block, which
// only controller 0 has.
//
// Runs on the main thread with the database lock held by the caller.
#pragma once

#include "handlers/handler_context.h"
#include "handlers/request_table.h"

namespace orvik {

class ControllerRequests final : public TableGroup {
 public:
  explicit ControllerRequests(HandlerContext& ctx);
};

}  // namespace orvik
