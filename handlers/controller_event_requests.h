// Handler group 6: the driver information block and the controller event
// log as the collector cached it (codes 601 to 606). Without an information
// block (the classic driver) the requests that depend on it answer
// "Invalid Parameter from client!"; resetting the log does not ask.
//
// Runs on the main thread with the database lock held by the caller; the
// cache locks itself against the collector thread.
#pragma once

#include "handlers/handler_context.h"
#include "handlers/request_table.h"

namespace orvik {

class ControllerEventRequests final : public TableGroup {
 public:
  explicit ControllerEventRequests(HandlerContext& ctx);
};

}  // namespace orvik
